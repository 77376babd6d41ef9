#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../support/ProgramLanguage.h"
#include "platform/TextError.h"

// A refusal of the program in one language, with a %s for what it names.
struct LanguageMessage {
    const char* code;
    const char* message;
};

// In each language, refused throws TextError with that language's message
// naming named, and what stored() gives is as it was before.
inline void expectRefusedInEachLanguage(const std::vector<LanguageMessage>& languages, const std::string& named,
                                        const std::function<void()>& refused,
                                        const std::function<std::string()>& stored)
{
    const std::string before = stored();
    for (const LanguageMessage& language : languages) {
        SCOPED_TRACE(language.code);
        const ProgramLanguage chosen(language.code);
        char expected[1024];
        std::snprintf(expected, sizeof expected, language.message, named.c_str());
        try {
            refused();
            ADD_FAILURE() << "it was saved";
        } catch (const TextError& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        EXPECT_TRUE(stored() == before) << "a refused save wrote it";
    }
}
