// Every journal of a change that the code under test writes is read back as
// the program reads a folder's journal: one the program would refuse fails
// the test that made it. A forked child's failures never reach its parent,
// so a child ends by SIGABRT, which its parent's check of its end reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/ChangeJournal.h"

namespace {

const pid_t testProcess = ::getpid();

struct JournalsReadBack {
    JournalsReadBack()
    {
        watchJournals([](const std::string& text) {
            if (ChangeJournal::parse(text))
                return;
            const std::string told = "a journal the program refuses was written (" + std::to_string(text.size()) +
                                     " bytes, beginning " + text.substr(0, 200) + ")";
            if (::getpid() == testProcess) {
                ADD_FAILURE() << told;
                return;
            }
            std::fprintf(stderr, "%s\n", told.c_str());
            std::abort();
        });
    }
} journalsReadBack;

} // namespace
