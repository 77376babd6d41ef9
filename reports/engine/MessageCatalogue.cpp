/*
 * Reads compiled gettext catalogues into a hash and serves translations of report texts per
 * language. load checks the header and every string's offset and length against the file size
 * before reading it, so a damaged file yields false and an empty catalogue. ReportCatalogues keeps
 * one catalogue per language code behind one mutex; setFolder empties that cache, so the next
 * translate reads from the new folder.
 */
#include "reports/engine/MessageCatalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace rpt {

namespace {

// Reads four bytes at offset in native order and reverses them when swapped; the caller must have
// checked that those bytes lie inside data.
std::uint32_t word(const QByteArray& data, qsizetype offset, bool swapped)
{
    std::uint32_t v = 0;
    std::memcpy(&v, data.constData() + offset, 4);
    if (swapped)
        v = ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
    return v;
}

}  // namespace

bool MessageCatalogue::load(const QString& fileName)
{
    texts_.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    // A shorter file cannot hold the header words read below.
    if (data.size() < 28)
        return false;
    const std::uint32_t magic = word(data, 0, false);
    bool swapped = false;
    // The two accepted words are one value in the two byte orders; which one matches tells whether
    // every later word needs swapping.
    if (magic == 0xde120495u)
        swapped = true;
    else if (magic != 0x950412deu)
        return false;
    const std::uint32_t count = word(data, 8, swapped);
    const std::uint32_t originals = word(data, 12, swapped);
    const std::uint32_t translations = word(data, 16, swapped);
    // Sums in 64 bits so offset plus length cannot wrap: offset 0xFFFFFFF0 with length 0x20 is
    // rejected instead of passing as a small number.
    auto inside = [&](std::uint64_t offset, std::uint64_t length) {
        return offset + length <= static_cast<std::uint64_t>(data.size());
    };
    // Each table entry is eight bytes, a length then an offset, so both tables must hold count
    // entries.
    if (!inside(originals, 8ull * count) || !inside(translations, 8ull * count))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t ol = word(data, originals + 8 * i, swapped);
        const std::uint32_t oo = word(data, originals + 8 * i + 4, swapped);
        const std::uint32_t tl = word(data, translations + 8 * i, swapped);
        const std::uint32_t to = word(data, translations + 8 * i + 4, swapped);
        // One string out of range drops every pair read so far, keeping the empty-catalogue rule
        // for damaged files.
        if (!inside(oo, ol) || !inside(to, tl)) {
            texts_.clear();
            return false;
        }
        if (ol == 0)
            continue;  // the header
        const QString source = QString::fromUtf8(data.constData() + oo, ol);
        const QString text = QString::fromUtf8(data.constData() + to, tl);
        // Empty translations are not stored, so translate falls back to the source text for them.
        if (!text.isEmpty())
            texts_.insert(source, text);
    }
    return true;
}

QString MessageCatalogue::translate(const QString& source) const { return texts_.value(source, source); }

namespace {
std::mutex catalogueLock;
QString catalogueFolder;
std::map<QString, MessageCatalogue> loaded;
}  // namespace

void ReportCatalogues::setFolder(const QString& folder)
{
    std::lock_guard<std::mutex> guard(catalogueLock);
    catalogueFolder = folder;
    // Emptying the cache makes later translations load from the new folder.
    loaded.clear();
}

QString ReportCatalogues::folder()
{
    std::lock_guard<std::mutex> guard(catalogueLock);
    if (!catalogueFolder.isEmpty())
        return catalogueFolder;
    const QString programFolder = QCoreApplication::applicationDirPath();
    // Without a set folder, the first of "locale" beside the program and "locale" one level up
    // that exists wins; when neither exists the path beside the program is returned anyway.
    for (const QString& candidate : {programFolder + QStringLiteral("/locale"), programFolder + QStringLiteral("/../locale")})
        if (QDir(candidate).exists())
            return QDir::cleanPath(candidate);
    return programFolder + QStringLiteral("/locale");
}

QString ReportCatalogues::systemLanguage() { return QLocale::system().name().left(2); }

QString ReportCatalogues::translate(const QString& language, const QString& source)
{
    const QString code = language.isEmpty() ? systemLanguage() : language;
    // An empty code and Spanish return the source without reading any file.
    if (code.isEmpty() || code == QLatin1String("es"))
        return source;
    // folder() locks the same mutex, which is not recursive, so it must be called before the lock
    // below is taken.
    const QString base = folder();
    std::lock_guard<std::mutex> guard(catalogueLock);
    auto it = loaded.find(code);
    if (it == loaded.end()) {
        MessageCatalogue catalogue;
        // A missing or damaged file still stores an empty catalogue, so each language's file is
        // tried only once until setFolder clears the cache.
        catalogue.load(base + QLatin1Char('/') + code + QStringLiteral("/LC_MESSAGES/ErgoReport.mo"));
        it = loaded.emplace(code, std::move(catalogue)).first;
    }
    return it->second.translate(source);
}

}  // namespace rpt
