// ecgrecord --port PATH [--seconds N] [--groups auto|1,2,3,4] [--database DIR]
//
// Records a resting ECG from the serial unit on PATH (a serial device or the
// emulator's pseudo-terminal) for N seconds (10 by default), stepping through
// the lead groups, and saves it as a new study of the patient "ecgrecord" in
// the study database (the program's own folder by default). Prints the new
// study's id and a one-line summary. Exit status: 0 recorded, 1 nothing
// recorded, 2 a recording cut short (the unit lost, a full disk), not closed
// cleanly or not processed (kept, its id printed, the reason on the error
// output), 64 bad arguments, 70 the database could not be used, 75 the
// database folder stayed locked by another process (nothing recorded; run it
// again once that process is done). Every message is in the language the
// locale chooses (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), Spanish or English.
#include <iostream>
#include <string>
#include <vector>

#include "platform/MessageCatalogue.h"
#include "tools/ecgrecord/EcgRecorder.h"

int main(int argc, char** argv)
{
    MessageCatalogue::instance().setLanguage(MessageCatalogue::systemLanguage());
    return ecgrecord::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
