// Sectioned settings text: reads, and edits that leave every other line as it was.
#include "platform/ini_text.h"

#include <gtest/gtest.h>

using platform::IniText;

TEST(IniText, ReadsPrivateProfileStyle) {
    const IniText ini("; comment=1\r\n[HProcess]\r\n  box2 =  KDE 2  \r\n[Other]\r\nBox2=x\r\n");
    // Section and key are found whatever their case, and the spaces around key and value are
    // dropped while the one inside "KDE 2" stays.
    EXPECT_EQ(ini.get("hprocess", "BOX2"), "KDE 2");
    EXPECT_EQ(ini.get("Other", "Box2"), "x");
    // A missing section and a missing key both give nullopt, which differs from an empty value.
    EXPECT_EQ(ini.get("Missing", "Box2"), std::nullopt);
    EXPECT_EQ(ini.get("HProcess", "Box3"), std::nullopt);
    // With false as second argument, section and key must match in case as well.
    const IniText exact("[Default Applications]\napplication/zip=a.desktop;\n", false);
    EXPECT_EQ(exact.get("Default Applications", "application/zip"), "a.desktop;");
    EXPECT_EQ(exact.get("default applications", "application/zip"), std::nullopt);
    EXPECT_EQ(exact.get("Default Applications", "Application/Zip"), std::nullopt);
}

TEST(IniText, EditsTouchOnlyTheirLine) {
    const struct {
        const char* name;
        const char* before;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*edit)(IniText&);
        const char* after;
    } cases[] = {
        {"replace", "# mine\n[A]\nk=1\nother=2\n", [](IniText& i) { i.set("A", "k", "9"); },
         "# mine\n[A]\nk=9\nother=2\n"},
        {"add to a section before its blank lines", "[A]\nk=1\n\n[B]\nz=0\n", [](IniText& i) { i.set("A", "n", "2"); },
         "[A]\nk=1\nn=2\n\n[B]\nz=0\n"},
        {"new section at the end", "[A]\nk=1\n", [](IniText& i) { i.set("B", "n", "2"); }, "[A]\nk=1\n\n[B]\nn=2\n"},
        {"empty text", "", [](IniText& i) { i.set("HProcess", "Box2", "Office XP"); }, "[HProcess]\nBox2=Office XP\n"},
        {"remove", "[A]\nk=1\nn=2\n", [](IniText& i) { EXPECT_TRUE(i.remove("A", "k")); }, "[A]\nn=2\n"},
        {"remove missing", "[A]\nn=2\n", [](IniText& i) { EXPECT_FALSE(i.remove("B", "n")); }, "[A]\nn=2\n"},
        {"comment keys untouched", "[A]\n;k=1\n", [](IniText& i) { i.set("A", "k", "2"); }, "[A]\n;k=1\nk=2\n"},
    };
    for (const auto& c : cases) {
        IniText ini(c.before);
        c.edit(ini);
        // The whole text is compared, so a lost comment or blank line fails too. A new key goes in
        // front of the blank line that ends its section, a new section gets a blank line before it
        // unless the text was empty, and ";k=1" does not count as key k.
        EXPECT_EQ(ini.text(), c.after) << c.name;
    }
}
