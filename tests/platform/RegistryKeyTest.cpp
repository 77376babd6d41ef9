/*
 * Checks RegistryKey, which opens keys in hive files kept per root in the scratch environment and
 * reports results as errno values, with 0 for success. Key and value names match in any case, the
 * access a key was opened with decides what it may do, and the machine hive is only read. Each
 * write reads the hive again under a lock, so concurrent writers keep each other's changes. A
 * damaged hive answers EBADMSG, is never rewritten, and is reported once until its text changes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/RegistryHive.h"
#include "platform/RegistryKey.h"
#include "support/ScratchEnvironment.h"

namespace {

constexpr RegistryRoot HKCU = RegistryRoot::HKEY_CURRENT_USER;
constexpr RegistryRoot HKLM = RegistryRoot::HKEY_LOCAL_MACHINE;
const std::string traceKey = "Software\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion";

// A failed create is reported through the test, but the key is still returned, not open, so the
// calling test goes on and fails on its own checks.
RegistryKey createdKey(const std::string& path, RegistryAccess access = RegistryAccess::ReadWrite)
{
    RegistryKey key;
    EXPECT_EQ(RegistryKey::create(HKCU, path, access, key), 0);
    return key;
}

} // namespace

TEST(RegistryKey, OpenFailsUntilCreateMakesTheKeyAndItsParents)
{
    ScratchEnvironment env;
    RegistryKey key;
    // Open never creates: before create the key is missing and stays closed.
    EXPECT_EQ(RegistryKey::open(HKCU, traceKey, RegistryAccess::ReadWrite, key), ENOENT);
    EXPECT_FALSE(key.isOpen());

    EXPECT_EQ(RegistryKey::create(HKCU, traceKey, RegistryAccess::ReadWrite, key), 0);
    EXPECT_TRUE(key.isOpen());

    // Keys compare without regard to case; every key above exists too.
    for (const char* path : {"software\\OSTELMAR\\heltrix ecg portatil\\trazaaplicacion",
                             "Software\\Ostelmar", "Software", ""}) {
        RegistryKey other;
        // The empty path opens the root itself.
        EXPECT_EQ(RegistryKey::open(HKCU, path, RegistryAccess::Read, other), 0) << path;
    }
    // Creating an existing key opens it and keeps its values.
    ASSERT_EQ(key.setString("PathArchivo", "/tmp/t"), 0);
    // Create on an existing key, spelled in another case, opens it without clearing the value set
    // just before.
    RegistryKey again = createdKey("SOFTWARE\\Ostelmar\\Heltrix ECG Portatil\\TrazaAplicacion");
    EXPECT_EQ(again.queryValue("patharchivo")->text, "/tmp/t");

    RegistryKey parent;
    ASSERT_EQ(RegistryKey::open(HKCU, "Software\\Ostelmar", RegistryAccess::Read, parent), 0);
    // subKeyNames gives direct children only, in the spelling they were created with.
    EXPECT_EQ(parent.subKeyNames(), std::vector<std::string>{"Heltrix ECG Portatil"});
}

TEST(RegistryKey, RefusesMalformedPaths)
{
    ScratchEnvironment env;
    // Refused in turn: an empty name between separators, a leading separator, a trailing
    // separator, and a control character in a name.
    for (const char* path : {"Software\\\\Ostelmar", "\\Software", "Software\\", "Soft\nware"}) {
        RegistryKey key;
        EXPECT_EQ(RegistryKey::create(HKCU, path, RegistryAccess::ReadWrite, key), EINVAL) << path;
        EXPECT_EQ(RegistryKey::open(HKCU, path, RegistryAccess::Read, key), EINVAL) << path;
    }
    // Refused paths write nothing: the user's hive file is not even created.
    EXPECT_FALSE(std::filesystem::exists(env.userHive()));
}

TEST(RegistryKey, StoresTextsAndNumbersUnderCaseInsensitiveNames)
{
    ScratchEnvironment env;
    RegistryKey key = createdKey("Software\\Ostelmar\\Heltrix ECG Portatil\\DB\\Config");

    EXPECT_EQ(key.setString("show/Classification", "1"), 0);
    // Another case of the same name overwrites the value instead of adding one.
    EXPECT_EQ(key.setString("show/classification", "0"), 0);  // same value
    EXPECT_EQ(key.setString("institution/data[0]", "Calle \"Mayor\" 1\\2\r\nMálaga\t"), 0);
    EXPECT_EQ(key.setString("empty", ""), 0);
    EXPECT_EQ(key.setString("", "unnamed"), 0);
    // The largest 32-bit number is stored as it is.
    EXPECT_EQ(key.setDword("DuracionArchivo", 0xFFFFFFFFu), 0);
    // Non-ASCII capitals fold too, so ángulo finds ÁNGULO below.
    EXPECT_EQ(key.setString("ÁNGULO", "x"), 0);

    EXPECT_EQ(key.queryValue("SHOW/CLASSIFICATION"), RegistryValue::fromString("0"));
    EXPECT_EQ(key.queryValue("institution/data[0]")->text, "Calle \"Mayor\" 1\\2\r\nMálaga\t");
    EXPECT_EQ(key.queryValue("empty"), RegistryValue::fromString(""));
    EXPECT_EQ(key.queryValue("")->text, "unnamed");
    EXPECT_EQ(key.queryValue("duracionarchivo"), RegistryValue::fromDword(0xFFFFFFFFu));
    EXPECT_EQ(key.queryValue("ángulo")->text, "x");
    EXPECT_FALSE(key.queryValue("missing"));

    // The first spelling of a name stays; names come in the order first set.
    EXPECT_EQ(key.valueNames(), (std::vector<std::string>{"show/Classification", "institution/data[0]",
                                                          "empty", "", "DuracionArchivo", "ÁNGULO"}));

    EXPECT_EQ(key.deleteValue("EMPTY"), 0);
    // The first delete matched in another case; the name is gone, so the second gets ENOENT.
    EXPECT_EQ(key.deleteValue("empty"), ENOENT);
    EXPECT_FALSE(key.queryValue("empty"));
}

TEST(RegistryKey, RawBytesOfEachType)
{
    EXPECT_EQ(RegistryValue::fromString("ab").bytes(), "ab");
    // Numbers are stored as four bytes, least significant first: 0x1e becomes 1e 00 00 00.
    EXPECT_EQ(RegistryValue::fromDword(0x0000001e).bytes(), std::string("\x1e\0\0\0", 4));
    EXPECT_EQ(RegistryValue::fromDword(0x01020304).bytes(), "\x04\x03\x02\x01");
}

TEST(RegistryKey, AccessDecidesWhatAKeyMayDo)
{
    ScratchEnvironment env;
    // Write access alone lets a key write but not read back, even its own values.
    RegistryKey writeOnly = createdKey("A", RegistryAccess::Write);
    EXPECT_EQ(writeOnly.setDword("n", 5), 0);
    EXPECT_FALSE(writeOnly.queryValue("n"));  // written, but not readable through this key
    EXPECT_TRUE(writeOnly.valueNames().empty());

    RegistryKey readOnly;
    ASSERT_EQ(RegistryKey::open(HKCU, "A", RegistryAccess::Read, readOnly), 0);
    EXPECT_EQ(readOnly.queryValue("n")->number, 5u);
    // Read access refuses both writes and deletes with EACCES.
    EXPECT_EQ(readOnly.setDword("n", 6), EACCES);
    EXPECT_EQ(readOnly.deleteValue("n"), EACCES);

    RegistryKey closed = readOnly;
    // After close, reads come back empty and writes give EBADF, as on a key that was never opened.
    closed.close();
    EXPECT_FALSE(closed.queryValue("n"));
    EXPECT_EQ(closed.setDword("n", 6), EBADF);
    EXPECT_EQ(RegistryKey().setString("n", "x"), EBADF);
}

TEST(RegistryKey, MachineHiveIsReadOnly)
{
    ScratchEnvironment env;
    // The machine hive is set up by writing its file directly, since no key can write it.
    env.writeFile(env.machineHive(),
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Devices]\n\"Name\"=\"KORIN 1\"\n");
    RegistryKey key;
    // Any request for write access under the machine root gives EACCES, whether or not the key
    // exists; only Read opens it.
    EXPECT_EQ(RegistryKey::create(HKLM, "SYSTEM\\Other", RegistryAccess::ReadWrite, key), EACCES);
    EXPECT_EQ(RegistryKey::create(HKLM, "SYSTEM\\Devices", RegistryAccess::Write, key), EACCES);
    EXPECT_EQ(RegistryKey::open(HKLM, "system\\devices", RegistryAccess::ReadWrite, key), EACCES);
    ASSERT_EQ(RegistryKey::open(HKLM, "system\\devices", RegistryAccess::Read, key), 0);
    EXPECT_EQ(key.queryValue("name")->text, "KORIN 1");
    // A missing machine key is still ENOENT under Read.
    EXPECT_EQ(RegistryKey::open(HKLM, "SYSTEM\\Other", RegistryAccess::Read, key), ENOENT);
    // The user's hive is a different one.
    EXPECT_EQ(RegistryKey::open(HKCU, "SYSTEM\\Devices", RegistryAccess::Read, key), ENOENT);
}

TEST(RegistryKey, DamagedHiveIsReadAsEmptyAndNeverOverwritten)
{
    ScratchEnvironment env;
    // The hex type is outside what the parser accepts, so this hive counts as damaged.
    const std::string damaged = "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,02\n";
    env.writeFile(env.userHive(), damaged);
    RegistryKey key;
    EXPECT_EQ(RegistryKey::open(HKCU, "A", RegistryAccess::ReadWrite, key), EBADMSG);
    EXPECT_EQ(RegistryKey::create(HKCU, "B", RegistryAccess::ReadWrite, key), EBADMSG);
    // Neither the refused open nor the refused create rewrote the file.
    EXPECT_EQ(env.readFile(env.userHive()), damaged);
}

// Each write reads the hive again under the lock, so a key or value that
// another writer added after this key was opened is kept.
TEST(RegistryKey, KeepsWhatAnotherWriterAddedInBetween)
{
    ScratchEnvironment env;
    RegistryKey mine = createdKey("Software\\Mine");
    ASSERT_EQ(mine.setString("a", "1"), 0);

    // Another program rewrites the whole hive with a key of its own.
    std::string text = env.readFile(env.userHive());
    // Appending a section to the file stands for another program writing after this key was
    // opened.
    env.writeFile(env.userHive(), text + "\n[HKEY_CURRENT_USER\\Software\\Theirs]\n\"b\"=dword:00000002\n");

    // This write rereads the file, so Theirs and the earlier a survive beside c.
    ASSERT_EQ(mine.setString("c", "3"), 0);
    RegistryKey theirs;
    ASSERT_EQ(RegistryKey::open(HKCU, "Software\\Theirs", RegistryAccess::Read, theirs), 0);
    EXPECT_EQ(theirs.queryValue("b")->number, 2u);
    EXPECT_EQ(mine.queryValue("a")->text, "1");
    EXPECT_EQ(mine.queryValue("c")->text, "3");

    // A key removed from the file meanwhile comes back with the new value.
    env.writeFile(env.userHive(), "REGEDIT4\n");
    // The key is rebuilt from the emptied file, so a and c, gone from it, do not come back; only d
    // remains.
    ASSERT_EQ(mine.setString("d", "4"), 0);
    EXPECT_EQ(mine.valueNames(), std::vector<std::string>{"d"});
}

TEST(RegistryKey, ConcurrentProcessesLoseNoWrite)
{
    ScratchEnvironment env;
    // Four child processes each create their own key and write 20 values into the same hive file.
    constexpr int processes = 4, valuesEach = 20;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child ends with _exit, which skips atexit handlers and stdio flushing of the state
        // copied from the parent, and reports failure through its exit status.
        if (pid == 0) {
            RegistryKey key;
            int failures = RegistryKey::create(HKCU, "P" + std::to_string(p), RegistryAccess::ReadWrite, key);
            for (int v = 0; v < valuesEach; ++v)
                failures += key.setDword("v" + std::to_string(v), static_cast<std::uint32_t>(v)) != 0;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < processes; ++p) {
        RegistryKey key;
        // The key is opened in lower case, which still finds P0 to P3. Each must hold all 20
        // values, so no concurrent write was lost.
        ASSERT_EQ(RegistryKey::open(HKCU, "p" + std::to_string(p), RegistryAccess::Read, key), 0);
        EXPECT_EQ(key.valueNames().size(), static_cast<std::size_t>(valuesEach)) << p;
    }
    // Nothing but the hive and its lock file is left beside it.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(env.userHive().parent_path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // Temporary files from the writes must be gone; only the hive and its lock file remain.
    EXPECT_EQ(files, (std::vector<std::string>{"HKEY_CURRENT_USER.reg", "HKEY_CURRENT_USER.reg.lock"}));
}

// A damaged hive is told once while it stays as it is, naming it; changed
// again (and still damaged), it is told again.
TEST(RegistryKey, ADamagedHiveIsToldOnceNamingIt)
{
    ScratchEnvironment env;
    env.writeFile(env.userHive(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,02\n");
    // Drains notices left by earlier tests, so only this test's are counted.
    RegistryHive::takeNotices();
    const std::string told = "el archivo de configuracion " + env.userHive().string() +
                             " esta dañado; se usan los valores por defecto y no se guarda ningun cambio en el";
    RegistryKey key;
    // Three opens of the same unchanged damaged file give one notice.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RegistryKey::open(HKCU, "A", RegistryAccess::Read, key), EBADMSG);
    EXPECT_EQ(RegistryHive::takeNotices(), std::vector<std::string>{told});
    env.writeFile(env.userHive(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"y\"=hex:03\n");
    // After the file changes and is still damaged, a create also fails and the same notice is
    // given again.
    EXPECT_EQ(RegistryKey::create(HKCU, "B", RegistryAccess::ReadWrite, key), EBADMSG);
    EXPECT_EQ(RegistryHive::takeNotices(), std::vector<std::string>{told});
}
