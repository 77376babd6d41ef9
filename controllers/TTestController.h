#pragma once
#include <functional>
#include <string>

#include "controllers/TErgoController.h"

// A controller without a device: each operation shows what it would have done,
// so a protocol can be followed without a treadmill. The library shows nothing
// itself; the program installs the handler that puts up the message box
// (title "Test Controller", an OK button).
class TTestController : public TErgoController {
public:
    using MessageHandler = std::function<void(const std::string& title, const std::string& text)>;

    // Type 0; runs check, which shows "Check".
    TTestController();

    bool check() override;
    bool start() override;
    bool stop() override;
    bool apply() override;
    // Shows "SetParam <name> = <value>" with the value as "%f" writes it.
    bool setParam(const char* name, double value) override;

    // Replaces the handler of every test controller; an empty one shows nothing.
    static void setMessageHandler(MessageHandler handler);

private:
    static void show(const std::string& text);
};
