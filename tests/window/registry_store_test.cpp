/*
 * Checks the file-backed registry store through its public calls, with a fresh temporary folder
 * for each test. Values written by one store object are read back by a second one on the same
 * file, so what is compared has gone through the disk. The remaining tests cover key and value
 * deletion, a file with damaged lines, a path that cannot be written, and the saved settings,
 * which find their file through BRAMBLE_HOME.
 */
#include "platform/platform.h"
#include "platform/registry_store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using platform::RegistryStore;
using testing_support::TempDir;

TEST(RegistryStore, WritesReadsAndKeepsValuesAcrossInstances) {
    TempDir dir;
    const auto file = dir / "registry";
    {
        RegistryStore store(file);
        EXPECT_FALSE(store.readText("HKEY_CLASSES_ROOT\\Tessmar\\Data", "icon").has_value());
        EXPECT_EQ(store.readTextOrEmpty("HKEY_CLASSES_ROOT\\Tessmar\\Data", "icon"), "");
        ASSERT_TRUE(store.writeText("HKEY_CLASSES_ROOT\\Tessmar\\Data", "icon", "Y"));
        // Quotes, a backslash, a closing bracket and a line break would each upset a line-based
        // file of bracketed keys and quoted values if written raw, so this value tests the
        // escaping in both directions.
        ASSERT_TRUE(store.writeText("HKEY_CLASSES_ROOT\\Tessmar\\Data", "Gambar", "/pics/a \"b\"\\c]\nd.jpg"));
        ASSERT_TRUE(store.writeText("HKEY_CLASSES_ROOT\\.kel", "", "KEL.File"));
        ASSERT_TRUE(store.writeText("HKEY_CLASSES_ROOT\\Tessmar\\Data", "ICON", "N")); // same value, other case
    }
    RegistryStore again(file);
    EXPECT_EQ(again.readText("hkey_classes_root\\tessmar\\data", "icon"), "N");
    EXPECT_EQ(again.readText("HKEY_CLASSES_ROOT\\Tessmar\\Data", "Gambar"), "/pics/a \"b\"\\c]\nd.jpg");
    EXPECT_EQ(again.readText("HKEY_CLASSES_ROOT/.kel/", ""), "KEL.File");
    // Names come back in the order of first writing and with their first spelling: the later write
    // to ICON replaced the content of icon and added no second name.
    EXPECT_EQ(again.valueNames("HKEY_CLASSES_ROOT\\Tessmar\\Data"), (std::vector<std::string>{"icon", "Gambar"}));
    EXPECT_EQ(again.subkeys("HKEY_CLASSES_ROOT"), (std::vector<std::string>{"Tessmar", ".kel"}));
    // No temporary file is left beside the registry.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(RegistryStore, DeletesOneKeyWithoutRecursionAndSingleValues) {
    TempDir dir;
    RegistryStore store(dir / "registry");
    ASSERT_TRUE(store.createKey("HKEY_CLASSES_ROOT\\KEL.File\\shell\\open\\command"));
    EXPECT_TRUE(store.keyExists("HKEY_CLASSES_ROOT\\KEL.File\\shell"));
    EXPECT_FALSE(store.deleteKey("HKEY_CLASSES_ROOT\\KEL.File\\shell")); // has a subkey
    EXPECT_TRUE(store.deleteKey("HKEY_CLASSES_ROOT\\KEL.File\\shell\\open\\command"));
    EXPECT_FALSE(store.keyExists("HKEY_CLASSES_ROOT\\KEL.File\\shell\\open\\command"));
    EXPECT_TRUE(store.keyExists("HKEY_CLASSES_ROOT\\KEL.File\\shell\\open"));
    EXPECT_FALSE(store.deleteKey("HKEY_CLASSES_ROOT\\Missing"));

    store.writeText("HKEY_CLASSES_ROOT\\Tessmar\\Data", "LINE", "Y");
    EXPECT_TRUE(store.deleteValue("HKEY_CLASSES_ROOT\\Tessmar\\Data", "line"));
    EXPECT_FALSE(store.deleteValue("HKEY_CLASSES_ROOT\\Tessmar\\Data", "line"));
    EXPECT_TRUE(store.keyExists("HKEY_CLASSES_ROOT\\Tessmar\\Data"));
}

TEST(RegistryStore, DamagedLinesAreSkippedAndUnwritableStoreFails) {
    TempDir dir;
    // In the file the key line reads [HKEY_CURRENT_USER\\A], with the backslash doubled as its
    // escape. The value y follows the unclosed "broken line, so finding it shows that the current
    // key survives a bad line.
    testing_support::writeFile(dir / "registry", "garbage\n[HKEY_CURRENT_USER\\\\A]\n\"x\"=\"1\"\n\"broken=\n\"y\"=\"2\"\n");
    RegistryStore store(dir / "registry");
    EXPECT_EQ(store.readText("HKEY_CURRENT_USER\\A", "x"), "1");
    EXPECT_EQ(store.readText("HKEY_CURRENT_USER\\A", "y"), "2");

    testing_support::writeFile(dir / "file", "x");
    RegistryStore blocked(dir / "file" / "registry"); // its folder is a file
    EXPECT_FALSE(blocked.writeText("HKEY_CURRENT_USER\\A", "x", "1"));
}

TEST(RegistryStore, SettingsLiveUnderTheConfigurationFolder) {
    TempDir dir;
    ::setenv("BRAMBLE_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(platform::registryFile(), dir / "registry");
    platform::saveSetting("bramble", "Settings", "MainLeft", "1440");
    EXPECT_EQ(platform::getSetting("bramble", "Settings", "MainLeft"), "1440");
    EXPECT_EQ(platform::getSetting("bramble", "Settings", "MainTop", "none"), "none");
    ::unsetenv("BRAMBLE_HOME");
}
