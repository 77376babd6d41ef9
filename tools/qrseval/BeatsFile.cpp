/*
 * Writes detected beats to a text file, one sample index and class letter per line.
 */
#include "tools/qrseval/BeatsFile.h"

#include "platform/TextError.h"

#include <fstream>

namespace beats_file {

std::string write(const std::string& folder, const std::string& recordName,
                  const std::vector<ec57::DetectedBeat>& beats) {
    // A slash is added only when the folder is non-empty and lacks one, so an empty folder gives a
    // path in the current directory.
    const std::string path = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + recordName + ".beats.txt";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw TextError(path + ": cannot create the file");
    for (const ec57::DetectedBeat& b : beats) out << b.sample << ' ' << b.label << '\n';
    out.close();
    // Checked after close, because data still buffered is written at close.
    if (!out) throw TextError(path + ": write error");
    return path;
}

}  // namespace beats_file
