// The kinds read through libarchive (ISO 9660, cpio, ar, xar, rpm, deb): archives made by the real
// tools, listed and extracted by bramble-cli and compared with what the kind's own tool writes.
#include "frame_support.h"

#include <sys/stat.h>

#include <map>
#include <set>

using namespace frame_test;

namespace {

/// Regular files below `root` by relative path, with their size and a digest of their bytes.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file() || item.is_symlink()) continue;
        std::string bytes = readFile(item.path());
        files[fs::relative(item.path(), root).string()] =
            std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
}

/// Everything below `root` as a line each: kind, permission bits, link count, link target and
/// modification time (folders included), for comparing a tree with the one a tool wrote.
std::map<std::string, std::string> metadataBelow(const fs::path& root) {
    std::map<std::string, std::string> items;
    if (!fs::exists(root)) return items;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(item.path().c_str(), &st) != 0) continue;
        std::string line = S_ISLNK(st.st_mode) ? "link -> " + fs::read_symlink(item.path()).string()
                           : S_ISDIR(st.st_mode) ? "folder" : "file";
        if (!S_ISLNK(st.st_mode)) {
            line += " mode " + std::to_string(st.st_mode & 07777) + " time " + std::to_string(st.st_mtime);
        }
        if (S_ISREG(st.st_mode)) line += " links " + std::to_string(st.st_nlink);
        items[fs::relative(item.path(), root).string()] = line;
    }
    return items;
}

/// A small source tree: a script, a read-only file, a folder with a larger file, links, fixed times.
void makeTree(Cli& cli) {
    cli.sh("mkdir -p tree/sub tree/empty && printf 'hello\\n' > tree/a.txt && printf '#!/bin/sh\\necho hi\\n' "
           "> tree/run.sh && chmod 755 tree/run.sh && seq 1 20000 > tree/sub/n.txt && printf 'ro\\n' > tree/ro.txt && "
           "chmod 444 tree/ro.txt && ln -s a.txt tree/link && ln -s sub tree/dirlink && ln tree/a.txt tree/sub/hard && "
           "touch -h -d '2021-05-06 07:08:09' tree/a.txt tree/sub/n.txt tree/run.sh tree/ro.txt tree/link tree/dirlink "
           "tree/sub tree/empty tree");
}

struct Kind {
    const char* name;     // the kind bramble-cli names
    const char* file;     // archive made in the scratch folder
    const char* program;  // the tool it needs
    const char* make;     // how the tool makes it from tree/
    const char* expected; // how the kind's own tool extracts it into ref/
};

const Kind kKinds[] = {
    {"CPIO", "t.cpio", "cpio", "cd tree && find . | cpio -o -H newc > ../t.cpio 2>/dev/null",
     "mkdir ref && bsdtar -xf t.cpio -C ref"},
    {"CPIO", "t.odc", "cpio", "cd tree && find . | cpio -o -H odc > ../t.odc 2>/dev/null",
     "mkdir ref && bsdtar -xf t.odc -C ref"},
    {"CPIO", "t.bcpio", "cpio", "cd tree && find . | cpio -o -H bin > ../t.bcpio 2>/dev/null",
     "mkdir ref && bsdtar -xf t.bcpio -C ref"},
    {"CPIO", "t.cpio.xz", "cpio", "cd tree && find . | cpio -o -H newc 2>/dev/null | xz > ../t.cpio.xz",
     "mkdir ref && bsdtar -xf t.cpio.xz -C ref"},
    {"AR", "t.a", "ar", "cd tree && ar rc ../t.a run.sh ro.txt", "mkdir ref && bsdtar -xf t.a -C ref"},
    {"ISO 9660", "t.iso", "xorriso", "xorriso -as mkisofs -R -J -o t.iso tree 2>/dev/null",
     "mkdir ref && bsdtar -xf t.iso -C ref"},
    {"ISO 9660", "g.iso", "genisoimage", "genisoimage -quiet -R -J -o g.iso tree",
     "mkdir ref && bsdtar -xf g.iso -C ref"},
    {"XAR", "t.xar", "bsdtar", "bsdtar -cf t.xar --format xar -C tree .", "mkdir ref && bsdtar -xf t.xar -C ref"},
    {"DEB", "t.deb", "dpkg-deb",
     "mkdir -p pkg/DEBIAN pkg/usr/share && cp -r tree pkg/usr/share/demo && printf 'Package: demo\\nVersion: "
     "1.0\\nArchitecture: all\\nMaintainer: A <a@example.org>\\nDescription: demo\\n' > pkg/DEBIAN/control && "
     "dpkg-deb --build pkg t.deb >/dev/null",
     "dpkg-deb -x t.deb ref && dpkg-deb -e t.deb ref/DEBIAN"},
};

} // namespace

TEST(LibraryKinds, ListAndExtractAsTheKindsOwnToolDoes) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.file);
        Cli cli;
        if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
        if (!testing_support::haveProgram(kind.program)) continue;
        makeTree(cli);
        cli.sh(kind.make);
        cli.sh(kind.expected);
        std::string out;
        ASSERT_EQ(cli.run({"list", kind.file, "--json"}, &out), 0) << out;
        EXPECT_NE(out.find(std::string("{\"kind\": \"") + kind.name + "\""), std::string::npos) << out;
        ASSERT_EQ(cli.run({"extract", kind.file, "out"}, &out), 0) << out;
        fs::path ours = cli.dir / "out";
        if (fs::is_directory(ours / fs::path(kind.file).stem())) ours /= fs::path(kind.file).stem();
        EXPECT_EQ(filesBelow(ours), filesBelow(cli.dir / "ref"));
        auto mine = metadataBelow(ours), theirs = metadataBelow(cli.dir / "ref");
        // The package stores no entry for DEBIAN/ itself: both make it now.
        mine.erase("DEBIAN");
        theirs.erase("DEBIAN");
        EXPECT_EQ(mine, theirs);
        ASSERT_EQ(cli.run({"test", kind.file}, &out), 0) << out;
    }
}

TEST(LibraryKinds, RpmGivesItsPayloadTree) {
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    REQUIRE_TOOL("rpmbuild");
    REQUIRE_TOOL("rpm2cpio");
    cli.sh("mkdir -p top/SPECS && cat > top/SPECS/demo.spec <<'EOF'\n"
           "Name: demo\nVersion: 1.0\nRelease: 1\nSummary: demo\nLicense: MIT\nBuildArch: noarch\n"
           "%description\ndemo\n%install\nmkdir -p %{buildroot}/usr/bin %{buildroot}/usr/share/demo\n"
           "printf '#!/bin/sh\\necho hi\\n' > %{buildroot}/usr/bin/demo\nchmod 755 %{buildroot}/usr/bin/demo\n"
           "seq 1 5000 > %{buildroot}/usr/share/demo/n.txt\n%files\n/usr/bin/demo\n/usr/share/demo/n.txt\nEOF\n"
           "HOME=\"$PWD\" rpmbuild --define \"_topdir $PWD/top\" --define '_build_id_links none' -bb "
           "top/SPECS/demo.spec >/dev/null 2>&1 && cp top/RPMS/noarch/*.rpm t.rpm");
    cli.sh("mkdir ref && cd ref && rpm2cpio ../t.rpm | cpio -idm 2>/dev/null");
    std::string out;
    ASSERT_EQ(cli.run({"list", "t.rpm", "--json"}, &out), 0) << out;
    EXPECT_NE(out.find("{\"kind\": \"RPM\""), std::string::npos) << out;
    ASSERT_EQ(cli.run({"extract", "t.rpm", "out"}, &out), 0) << out;
    fs::path ours = cli.dir / "out";
    if (fs::is_directory(ours / "t")) ours /= "t";
    EXPECT_EQ(filesBelow(ours), filesBelow(cli.dir / "ref"));
    EXPECT_FALSE(filesBelow(ours).empty());
}

TEST(LibraryKinds, ADamagedEntryIsNamedAndLeavesNoFile) {
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    REQUIRE_TOOL("cpio");
    makeTree(cli);
    // The archive ends inside the large file's data.
    cli.sh("cd tree && printf './a.txt\\n./sub/n.txt\\n' | cpio -o -H newc > ../whole.cpio 2>/dev/null && cd .. && "
           "head -c 2000 whole.cpio > cut.cpio");
    std::string out;
    EXPECT_EQ(cli.run({"extract", "cut.cpio", "out"}, &out), 1) << out;
    EXPECT_NE(out.find("sub/n.txt"), std::string::npos) << out;
    auto files = filesBelow(cli.dir / "out");
    for (const auto& [name, bytes] : files) EXPECT_EQ(name.find("n.txt"), std::string::npos) << name;
    EXPECT_EQ(cli.run({"test", "cut.cpio"}, &out), 1) << out;
}

TEST(LibraryKinds, HardLinksAndLinksAreNeverSkippedInSilence) {
    // cpio keeps the data of a hard-linked file with its last name: the first name must not come
    // out empty, and what is not extracted is named.
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    REQUIRE_TOOL("cpio");
    cli.sh("mkdir tree && printf 'data\\n' > tree/a.txt && ln tree/a.txt tree/hard && ln -s a.txt tree/link && "
           "cd tree && printf './hard\\n./link\\n./a.txt\\n' | cpio -o -H newc > ../t.cpio 2>/dev/null");
    std::string out;
    cli.run({"extract", "t.cpio", "out"}, &out);
    fs::path ours = cli.dir / "out";
    for (const char* name : {"hard", "a.txt"}) {
        if (fs::exists(ours / name)) {
            EXPECT_EQ(readFile(ours / name), "data\n") << name;
        } else {
            EXPECT_NE(out.find(name), std::string::npos) << name << ": " << out;
        }
    }
    if (!fs::is_symlink(ours / "link")) {
        EXPECT_NE(out.find("link"), std::string::npos) << out;
    }
}

TEST(LibraryKinds, SevenZipArchivesOpenInTheMainProgram) {
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    REQUIRE_TOOL("7z");
    if (!fs::exists("/usr/lib/p7zip/7z.so")) GTEST_SKIP() << "the 7-Zip library is not installed";
    makeTree(cli);
    cli.sh("head -c 300000 /dev/urandom > tree/rand.bin && 7z a t.7z tree >/dev/null && "
           "7z a -pSECRET -mhe=on e.7z tree >/dev/null && 7z a -v100k v.7z tree >/dev/null && "
           "7z x -oref t.7z >/dev/null");
    std::string out;
    ASSERT_EQ(cli.run({"list", "t.7z", "--json"}, &out), 0) << out;
    EXPECT_NE(out.find("{\"kind\": \"7Z\""), std::string::npos) << out;
    struct Case {
        std::vector<std::string> args;
        const char* folder;
    };
    const Case cases[] = {
        {{"extract", "t.7z", "plain"}, "plain"},
        {{"extract", "e.7z", "secret", "--password", "SECRET"}, "secret"},
        {{"extract", "v.7z.001", "volumes"}, "volumes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_EQ(cli.run(c.args, &out), 0) << out;
        fs::path ours = cli.dir / c.folder;
        if (fs::is_directory(ours / fs::path(c.args[1]).stem())) ours /= fs::path(c.args[1]).stem();
        EXPECT_EQ(filesBelow(ours), filesBelow(cli.dir / "ref"));
        EXPECT_EQ(metadataBelow(ours), metadataBelow(cli.dir / "ref"));
    }
    // Extracting again asks about the files only, never about the folders they lie in.
    ASSERT_EQ(cli.run({"extract", "t.7z", "plain", "--no"}, &out), 0) << out;
    EXPECT_NE(out.find("a.txt] is already exist"), std::string::npos) << out;
    EXPECT_EQ(out.find("sub] is already exist"), std::string::npos) << out;
    EXPECT_EQ(cli.run({"extract", "t.7z", "plain"}, &out), 1) << out; // no terminal, no answer
    // Names encrypted: a wrong password or none opens nothing and fails, naming the archive.
    EXPECT_EQ(cli.run({"list", "e.7z", "--password", "WRONG"}, &out), 1) << out;
    EXPECT_NE(out.find("e.7z"), std::string::npos) << out;
    EXPECT_EQ(cli.run({"test", "e.7z", "--password", "WRONG"}, &out), 1) << out;
    EXPECT_EQ(out.find("can only be listed"), std::string::npos) << out;
    ASSERT_EQ(cli.run({"test", "e.7z", "--password", "SECRET"}, &out), 0) << out;
    // A damaged copy: the entry or the archive is named and the run fails.
    cli.sh("cp t.7z bad.7z && printf 'XXXXXXXX' | dd of=bad.7z bs=1 seek=200 conv=notrunc 2>/dev/null");
    EXPECT_EQ(cli.run({"test", "bad.7z"}, &out), 1) << out;
}

TEST(LibraryKinds, SquashfsImagesThroughTheSevenZipLibrary) {
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    REQUIRE_TOOL("mksquashfs");
    REQUIRE_TOOL("7z");
    if (!fs::exists("/usr/lib/p7zip/7z.so")) GTEST_SKIP() << "the 7-Zip library is not installed";
    makeTree(cli);
    // The image keeps hard links as one inode; the library gives each name its own copy, as 7z does.
    cli.sh("mksquashfs tree t.sqfs -quiet -noappend >/dev/null 2>&1 && mkdir ref && 7z x -oref t.sqfs >/dev/null");
    std::string out;
    ASSERT_EQ(cli.run({"list", "t.sqfs", "--json"}, &out), 0) << out;
    EXPECT_NE(out.find("{\"kind\": \"SQUASHFS\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"name\": \"sub/\", \"size\": 0"), std::string::npos) << out;
    ASSERT_EQ(cli.run({"extract", "t.sqfs", "out"}, &out), 0) << out;
    fs::path ours = cli.dir / "out";
    if (fs::is_directory(ours / "t")) ours /= "t";
    EXPECT_EQ(filesBelow(ours), filesBelow(cli.dir / "ref"));
    EXPECT_EQ(metadataBelow(ours), metadataBelow(cli.dir / "ref"));
    EXPECT_TRUE(fs::is_symlink(ours / "link"));
    ASSERT_EQ(cli.run({"test", "t.sqfs"}, &out), 0) << out;
    cli.sh("head -c 3000 t.sqfs > cut.sqfs");
    EXPECT_EQ(cli.run({"test", "cut.sqfs"}, &out), 1) << out;
}

namespace {

/// "key:type" for every field of every entry of a `list --json` text (s string, n number,
/// b true/false, z null), the types a script reading the listing relies on.
std::map<std::string, std::set<char>> fieldTypes(const std::string& json) {
    std::map<std::string, std::set<char>> types;
    const auto entries = json.find("\"entries\"");
    if (entries == std::string::npos) return types;
    for (std::size_t at = json.find('{', entries); at != std::string::npos && at < json.size(); ++at) {
        if (json[at] != '"') continue;
        const auto end = json.find('"', at + 1);
        if (end == std::string::npos || json.compare(end, 3, "\": ") != 0) continue;
        const std::string key = json.substr(at + 1, end - at - 1);
        const char first = json[end + 3];
        char type = first == '"' ? 's' : first == 'n' ? 'z' : (first == 't' || first == 'f') ? 'b' : 'n';
        types[key].insert(type);
        if (first == '"') {
            std::size_t close = end + 4;
            while (close < json.size() && json[close] != '"') close += json[close] == '\\' ? std::size_t{2} : std::size_t{1};
            at = close;
        } else {
            at = end + 3;
        }
    }
    return types;
}

} // namespace

TEST(LibraryKinds, EveryKindListsTheSameFieldsWithTheSameTypes) {
    // Null stands for what a kind does not store; any other value has one type for every kind.
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    makeTree(cli);
    struct Kind {
        const char* program;
        const char* file;
        const char* make;
    };
    const Kind kinds[] = {
        {"sh", "t.kel", ""},
        {"zip", "t.zip", "zip -qry t.zip tree"},
        {"tar", "t.tar", "tar -cf t.tar tree"},
        {"tar", "t.tar.gz", "tar -czf t.tar.gz tree"},
        {"rar", "t.rar", "rar a -idq -ol t.rar tree"},
        {"7z", "t.7z", "7z a -snl t.7z tree >/dev/null"},
        {"cpio", "t.cpio", "find tree | cpio -o -H newc > t.cpio 2>/dev/null"},
        {"arj", "t.arj", "arj a t.arj tree/a.txt tree/run.sh >/dev/null"},
        {"gzip", "a.gz", "gzip -c tree/a.txt > a.gz"},
    };
    std::string out;
    ASSERT_EQ(cli.run({"create", "t.kel", "tree/a.txt", "tree/run.sh"}, &out), 0) << out;
    std::map<std::string, char> seen; // key -> the non-null type met first
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.file);
        if (!testing_support::haveProgram(kind.program)) continue;
        if (*kind.make) cli.sh(kind.make);
        ASSERT_EQ(cli.run({"list", kind.file, "--json"}, &out), 0) << out;
        const auto types = fieldTypes(out);
        EXPECT_EQ(types.size(), 11u) << out;
        for (const auto& [key, set] : types) {
            for (char type : set) {
                if (type == 'z') continue;
                auto [it, inserted] = seen.emplace(key, type);
                EXPECT_EQ(it->second, type) << key << " in " << kind.file;
            }
        }
    }
}

TEST(LibraryKinds, GzipFilesOfLibdeflateExtractAsGzipWritesThem) {
    // libdeflate sends no distance code for a block of literals, which RFC 1951 allows.
    Cli cli;
    if (!fs::exists(cli.program)) GTEST_SKIP() << "bramble-cli not built";
    REQUIRE_TOOL("libdeflate-gzip");
    makeTree(cli);
    cli.sh("head -c 200000 /dev/urandom | base64 > tree/rand.txt && tar -cf t.tar tree && libdeflate-gzip -6 -k t.tar && "
           "cp tree/rand.txt r.txt && libdeflate-gzip -9 r.txt && mkdir ref && tar -xf t.tar -C ref");
    std::string out;
    ASSERT_EQ(cli.run({"extract", "t.tar.gz", "out"}, &out), 0) << out;
    fs::path ours = cli.dir / "out";
    if (fs::is_directory(ours / "t.tar")) ours /= "t.tar";
    EXPECT_EQ(filesBelow(ours), filesBelow(cli.dir / "ref"));
    ASSERT_EQ(cli.run({"test", "r.txt.gz"}, &out), 0) << out;
}
