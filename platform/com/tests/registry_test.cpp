// The registry file: what survives a round trip, what a rewrite never does to a good file, and
// the lookups a container makes with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/com/registry.h"
#include "testing/temp_folder.h"

namespace {

namespace com = platform::com;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RegistryFileTest, KeysAndValuesSurviveASaveAndLoadWithKeysInAnyCase) {
    testing_support::TempFolder dir;
    // The folders between the temporary folder and the file do not exist yet, so this Save must
    // create them.
    const std::string path = dir.Path() + "/data/camsuite/registry";
    {
        com::RegistryFile reg(path);
        ASSERT_TRUE(reg.Load());  // no file yet: empty
        // The space in the value must come back unchanged after the reload below.
        ASSERT_TRUE(reg.Set("CLSID\\{A}\\InprocServer32", "@", "/lib/x y.so"));
        ASSERT_TRUE(reg.Set("CLSID\\{A}\\InprocServer32", "ThreadingModel", "Apartment"));
        ASSERT_TRUE(reg.Set("Prog.Id.1\\CLSID", "@", "{A}"));
        // A value name containing '=' is refused, since the file separates name and value with '='
        // on each line.
        ASSERT_TRUE(reg.Set("Other", "a=b", "x") == false);
        ASSERT_TRUE(reg.Save());
    }
    // A fresh object sees only what Save wrote, so every check below goes through the file.
    com::RegistryFile reg(path);
    ASSERT_TRUE(reg.Load());
    // Key paths match regardless of case: the lowercase spelling finds the key stored in mixed
    // case.
    EXPECT_EQ(reg.Get("clsid\\{a}\\inprocserver32", "@"), "/lib/x y.so");
    EXPECT_EQ(reg.Get("CLSID\\{A}\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_TRUE(reg.KeyExists("CLSID\\{A}"));  // parents exist as in a tree
    EXPECT_FALSE(reg.Get("CLSID\\{A}\\InprocServer32", "threadingmodel"));  // names are exact

    // DeleteTree also matches key paths in any case. It removes the key with every key below it
    // but leaves its parent and unrelated keys.
    EXPECT_TRUE(reg.DeleteTree("clsid\\{A}"));
    EXPECT_FALSE(reg.KeyExists("CLSID\\{A}\\InprocServer32"));
    EXPECT_TRUE(reg.KeyExists("CLSID"));
    // A second delete of the same tree reports false because nothing is left to remove.
    EXPECT_FALSE(reg.DeleteTree("CLSID\\{A}"));
    EXPECT_TRUE(reg.KeyExists("Prog.Id.1\\CLSID"));
}

TEST(RegistryFileTest, TextThatWouldBreakTheFileIsRefused) {
    // The path is never read or written here, since Set changes only what is held in memory.
    com::RegistryFile reg("/nonexistent/registry");
    // Each case has text that could not be written back as one header or one name=value line: a
    // line break, NUL, '=' or '[' in a name, an empty name or key, or an empty or leading key
    // segment.
    const struct {
        const char* key;
        const char* name;
        std::string value;
    } cases[] = {
        {"K", "n", "line\nbreak"},
        {"K", "n", "carriage\rreturn"},
        {"K", "n", std::string("nul\0x", 5)},
        {"K]\n[Evil", "n", "v"},
        {"K", "bad=name", "v"},
        {"K", "", "v"},
        {"", "n", "v"},
        {"A\\\\B", "n", "v"},
        {"\\A", "n", "v"},
        {"K", "[n", "v"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(reg.Set(c.key, c.name, c.value)) << c.key << " " << c.name;
    }
    // No refused Set leaves a key behind.
    EXPECT_FALSE(reg.KeyExists("K"));
}

TEST(RegistryFileTest, AMalformedFileIsRefusedNotEmptied) {
    testing_support::TempFolder dir;
    const std::string path = dir.Path() + "/registry";
    // The texts have, in turn, a value before any header, an unclosed header, a line without '=',
    // and an empty name.
    for (const char* text :
         {"name=value outside a key\n", "[Key\nname=v\n", "[K]\nno equals sign\n", "[K]\n=v\n"}) {
        { std::ofstream(path) << text; }
        com::RegistryFile reg(path);
        // Load fails rather than treating the damaged file as empty, and the next check proves the
        // file was not rewritten.
        EXPECT_FALSE(reg.Load()) << text;
        EXPECT_EQ(ReadAll(path), text);
    }
}

TEST(RegistryFileTest, AFailedRewriteLeavesTheOldFileWhole) {
    testing_support::TempFolder dir;
    const std::string path = dir.Path() + "/registry";
    com::RegistryFile reg(path);
    // No Load is needed before Set while the file does not exist yet.
    ASSERT_TRUE(reg.Set("K", "n", "old"));
    ASSERT_TRUE(reg.Save());
    const std::string before = ReadAll(path);

    // The temporary file cannot be made (a path whose folder is a file fails even for root).
    com::RegistryFile blocked(path + "/inner");
    ASSERT_TRUE(blocked.Set("K", "n", "new"));
    EXPECT_FALSE(blocked.Save());
    EXPECT_EQ(ReadAll(path), before);

    // Nothing but the registry is left in the folder after a save.
    ASSERT_TRUE(reg.Set("K", "n", "newer"));
    ASSERT_TRUE(reg.Save());
    // A temporary file left beside the registry would make this count two.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// A ProgID key names a class through the default value of its CLSID subkey, and the class counts
// only when its InprocServer32 key exists.
TEST(RegistryFileTest, ClassesResolveByProgIdOrIdentityOnlyWhenRegistered) {
    com::RegistryFile reg("/unused");
    const std::string clsid = "{FF64CEB1-ECFD-4A77-84C9-21464246B3FC}";
    ASSERT_TRUE(reg.Set("My.Ctrl.1\\CLSID", "@", clsid));
    ASSERT_TRUE(reg.Set("CLSID\\" + clsid + "\\InprocServer32", "@", "/x/lib.so"));
    ASSERT_TRUE(reg.Set("Broken.1\\CLSID", "@", "not a guid"));

    const auto byProgId = com::ResolveClass(reg, "My.Ctrl.1");
    ASSERT_TRUE(byProgId);
    EXPECT_EQ(com::GuidToString(*byProgId), clsid);
    // Identity text without braces and in lower case resolves to the same class as the ProgID.
    EXPECT_EQ(com::ResolveClass(reg, "ff64ceb1-ecfd-4a77-84c9-21464246b3fc"), byProgId);
    EXPECT_EQ(com::InprocServerPath(reg, *byProgId), "/x/lib.so");
    EXPECT_FALSE(com::ResolveClass(reg, "{00000000-0000-0000-0000-000000000001}"));
    // A ProgID whose CLSID value is not identity text resolves to nothing.
    EXPECT_FALSE(com::ResolveClass(reg, "Broken.1"));
    EXPECT_FALSE(com::ResolveClass(reg, "Unknown.1"));
    // A key path is not taken as a ProgID, even when that path exists.
    EXPECT_FALSE(com::ResolveClass(reg, "My.Ctrl.1\\CLSID"));
}

TEST(RegistryFileTest, TheDefaultPathFollowsTheOverrideThenTheDataFolder) {
    const char* savedOverride = std::getenv("CAMSUITE_REGISTRY");
    const char* savedData = std::getenv("XDG_DATA_HOME");
    // Copies are kept because a later setenv may overwrite the memory getenv returned.
    const std::string o = savedOverride ? savedOverride : "";
    const std::string d = savedData ? savedData : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("CAMSUITE_REGISTRY", "/tmp/over", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    // The override wins even while XDG_DATA_HOME is set.
    EXPECT_EQ(com::RegistryFile::DefaultPath(), "/tmp/over");
    unsetenv("CAMSUITE_REGISTRY");
    EXPECT_EQ(com::RegistryFile::DefaultPath(), "/data/camsuite/registry");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    setenv("HOME", "/home/u", 1);
    // With no usable data folder the path falls back to .local/share under HOME.
    EXPECT_EQ(com::RegistryFile::DefaultPath(), "/home/u/.local/share/camsuite/registry");
    setenv("HOME", home.c_str(), 1);
    if (savedOverride) {
        setenv("CAMSUITE_REGISTRY", o.c_str(), 1);
    }
    if (savedData) {
        setenv("XDG_DATA_HOME", d.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
