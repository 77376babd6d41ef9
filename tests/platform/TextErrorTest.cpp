#include <gtest/gtest.h>

#include "platform/TextError.h"

// Windows catch the model's errors as std::exception and show what(): the text
// must reach them unchanged, accents included.
TEST(TextError, CarriesTheExactTextThroughStdException)
{
    const char* text = "TErgoProtocolStage::getDefaultUnits : parámetro no reconocido";
    try {
        throw TextError(text);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), text);
    }
}
