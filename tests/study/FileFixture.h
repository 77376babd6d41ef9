/*
 * Gives each test an empty folder of its own under the build tree, cleared and recreated in SetUp.
 * Helpers read and write files as raw bytes and catch a TextError, checking that it names a given
 * file. Tests build paths with path() and compare contents byte for byte against strings that
 * begin with XML_DECLARATION.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/TextError.h"

// A fresh folder per test under the build tree, with byte-exact file access.
class FileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test names keep the folders apart, and remove_all clears whatever an earlier
        // run left.
        dir = std::filesystem::path(ECG_BINARY_DIR) / "test-study-files" / info->test_suite_name() / info->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    static std::string contentsOf(const std::string& file)
    {
        // Binary mode keeps bytes such as 0xF1 and \n untranslated. A file that cannot be opened
        // reads as an empty string.
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static void put(const std::string& file, const std::string& bytes)
    {
        // The temporary stream is flushed and closed at the end of this statement, before put
        // returns.
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // The TextError thrown by f, which must name the file.
    static std::string errorNaming(const std::string& file, const std::function<void()>& f)
    {
        // Exceptions of other types pass through. If f returns normally, the test fails and an
        // empty string is returned.
        try {
            f();
        } catch (const TextError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(file), std::string::npos) << what;
            return what;
        }
        ADD_FAILURE() << "nothing thrown for " << file;
        return {};
    }

    std::filesystem::path dir;
};

inline const std::string XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
