#pragma once
// A folder that this process (root in the tests) may read but not write.
#include <filesystem>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Takes from this process what lets root write where the permissions say
// no, so a folder without write permission is read-only to it too.
inline void dropFileOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    ::syscall(SYS_capset, &header, data);
}

// Gives or takes the write permission of the folder and of every file in it.
inline void setWritable(const std::filesystem::path& folder, bool writable)
{
    namespace fs = std::filesystem;
    const auto perms = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const auto how = writable ? fs::perm_options::add : fs::perm_options::remove;
    for (const auto& entry : fs::directory_iterator(folder))
        fs::permissions(entry.path(), perms, how);
    fs::permissions(folder, perms, how);
}
