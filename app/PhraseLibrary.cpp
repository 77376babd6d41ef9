#include "app/PhraseLibrary.h"

#include <QApplication>
#include <QScopedValueRollback>
#include <QStringDecoder>
#include <QStyle>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/CNumber.h"
#include "platform/TextError.h"
#include "study/XmlFile.h"
#include "trace/Traza.h"

namespace {

// Phrase trees are two levels deep; a file nesting items deeper than this
// is damaged (and would otherwise run the reader's recursion away).
constexpr int maxItemDepth = 32;

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The file of the folder named prefix + code, whatever the case of the
// code in its name: the exact name when it exists, else one that differs
// only in the case of the code, else the code in capitals.
std::string findFile(const std::string& folder, const std::string& prefix, const std::string& code)
{
    namespace fs = std::filesystem;
    const fs::path exact = fs::path(folder) / (prefix + code);
    std::error_code ec;
    if (fs::exists(exact, ec))
        return exact.string();
    const std::string wanted = upper(prefix + code);
    std::vector<std::string> matches;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && upper(it->path().filename().string()) == wanted &&
            it->path().filename().string().compare(0, prefix.size(), prefix) == 0)
            matches.push_back(it->path().string());
    if (!matches.empty()) {
        std::sort(matches.begin(), matches.end());
        return matches.front();
    }
    return (fs::path(folder) / (prefix + upper(code))).string();
}

// Labels are cleaned before they are written, so that they stay in the form
// older phrase files hold: the characters those files cannot keep are
// replaced, in this order.
std::string cleanLabel(const QString& label)
{
    QString text = label;
    text.replace(QLatin1Char('&'), QStringLiteral(" y "));
    text.replace(QLatin1Char('<'), QStringLiteral("Menor "));
    text.replace(QLatin1Char('>'), QStringLiteral("Mayor "));
    text.replace(QLatin1Char('"'), QLatin1Char(' '));
    text.replace(QLatin1Char('\''), QLatin1Char(' '));
    return text.toStdString();
}

void trace(const char* text) { Traza::getInstance()->printText(1, text); }

// A copy of a damaged file under a name no other copy has, so that no
// later recovery ever overwrites it.
void keepAside(const std::string& path)
{
    std::optional<std::string> bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const TextError&) {
        return;
    }
    if (!bytes)
        return;
    std::string target = path + ".damaged";
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(target, ec); ++n)
        target = path + ".damaged" + std::to_string(n);
    try {
        writeFileAtomically(target, *bytes);
        Traza::getInstance()->printText(1, "Conclusiones.Copia del archivo dañado: " + target);
    } catch (const TextError& e) {
        Traza::getInstance()->printText(1, e.what());
    }
}

struct Registry {
    std::map<std::string, std::weak_ptr<PhraseLibrary>> libraries;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// The library's file: UTF-8 with its declaration. A file that declares
// another encoding is read in it (older files in ISO-8859-1); one
// without a declaration is UTF-8 unless its bytes cannot be.
void startLibraryDocument(pugi::xml_document& doc)
{
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
}

void saveLibraryDocument(const pugi::xml_document& doc, const std::string& path)
{
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    writeFileAtomically(path, out.str());
}

pugi::xml_encoding libraryEncoding(const std::string& bytes)
{
    // The declaration, when there is one, is the text up to the first '>'.
    const std::size_t end = bytes.find('>');
    pugi::xml_document head;
    if (end != std::string::npos) {
        // A declaration alone is no document: the parse reports that, and
        // keeps the declaration.
        head.load_buffer(bytes.data(), end + 1, pugi::parse_declaration, pugi::encoding_latin1);
        const pugi::xml_node decl = head.first_child();
        if (decl.type() == pugi::node_declaration) {
            const QString name = QString::fromLatin1(decl.attribute("encoding").value()).toLower();
            if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
                return pugi::encoding_utf8;
            if (name == QLatin1String("iso-8859-1") || name == QLatin1String("latin1"))
                return pugi::encoding_latin1;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return decoder.hasError() ? pugi::encoding_latin1 : pugi::encoding_utf8;
}

QStandardItem* newItem(const QString& label, int imageIndex)
{
    auto* item = new QStandardItem(label);
    item->setData(imageIndex, PhraseLibrary::ImageIndexRole);
    item->setDropEnabled(false);
    return item;
}

void writeItem(pugi::xml_node parent, const QStandardItem* item)
{
    pugi::xml_node e = parent.append_child("item");
    e.append_attribute("label") = cleanLabel(item->text()).c_str();
    e.append_attribute("imageIndex") = std::to_string(item->data(PhraseLibrary::ImageIndexRole).toInt()).c_str();
    const QVariant phrase = item->data(PhraseLibrary::PhraseRole);
    if (phrase.isValid())
        e.append_attribute("phrase") = phrase.toByteArray().toStdString().c_str();
    for (int row = 0; row < item->rowCount(); ++row)
        writeItem(e, item->child(row));
}

}  // namespace

std::shared_ptr<PhraseLibrary> PhraseLibrary::open(const std::string& folder, const std::string& language,
                                                   const Message& message)
{
    const std::string code = language.empty() ? "ES" : language;
    std::string file;
    std::string backup;
    if (!folder.empty()) {
        file = findFile(folder, "SENTENCES.", code);
        const std::string usedCode = std::filesystem::path(file).filename().string().substr(10);
        backup = findFile(folder, "SENTENCESBACKUP.", usedCode);
    }
    const std::string key = folder.empty() ? "memory:" + upper(code) : file;
    std::weak_ptr<PhraseLibrary>& slot = registry().libraries[key];
    if (std::shared_ptr<PhraseLibrary> shared = slot.lock())
        return shared;
    std::shared_ptr<PhraseLibrary> library(new PhraseLibrary(folder, file, backup));
    library->load(message);
    slot = library;
    return library;
}

PhraseLibrary::PhraseLibrary(std::string folder, std::string fileName, std::string backupName)
    : groupIcon(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      phraseIcon(QApplication::style()->standardIcon(QStyle::SP_FileIcon)),
      folder(std::move(folder)),
      fileName(std::move(fileName)),
      backupName(std::move(backupName))
{
    // An in-place rename is the one change that reaches the library from
    // the tree itself.
    connect(this, &QStandardItemModel::itemChanged, this, [this](QStandardItem*) {
        if (!quiet)
            saveQuietly();
    });
}

PhraseLibrary::~PhraseLibrary()
{
    auto& libraries = registry().libraries;
    for (auto it = libraries.begin(); it != libraries.end();) {
        if (it->second.expired())
            it = libraries.erase(it);
        else
            ++it;
    }
}

void PhraseLibrary::load(const Message& message)
{
    if (fileName.empty())
        return;
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) {
        // A folder that cannot be written (read-only media) gets no library
        // file: the tree starts empty, which is no damage to report.
        if (!writeEmpty(fileName))
            return;
    }
    if (readFile(fileName)) {
        try {
            if (std::optional<std::string> bytes = readWholeFile(fileName))
                writeFileAtomically(backupName, *bytes);
        } catch (const TextError& e) {
            Traza::getInstance()->printText(1, e.what());
        }
        trace("Conclusiones.Archivo de frases cargado con éxito.");
        return;
    }
    trace("Conclusiones.Error al cargar el árbol de frases. Se intenta restaurar backup.");
    if (message)
        message(tr("Error al recuperar la lista de frases. Se intenta restaurar backup."));
    // The damaged library is kept aside before the backup replaces it.
    keepAside(fileName);
    try {
        if (std::optional<std::string> bytes = readWholeFile(backupName))
            writeFileAtomically(fileName, *bytes);
    } catch (const TextError& e) {
        Traza::getInstance()->printText(1, e.what());
    }
    if (readFile(fileName))
        return;
    trace("Conclusiones.Error recuperar backup. Se restaura a original.");
    if (message)
        message(tr("Error al recuperar restaurar backup. Se vuelve a configuración original."));
    // The backup is kept aside too: the next load would copy the new empty
    // library over it.
    keepAside(backupName);
    clear();
    writeEmpty(fileName);
}

bool PhraseLibrary::readFile(const std::string& path)
{
    const QScopedValueRollback<bool> guard(quiet, true);
    clear();
    pugi::xml_document doc;
    try {
        std::optional<std::string> bytes = readWholeFile(path);
        if (!bytes)
            return false;
        const pugi::xml_parse_result parsed =
            doc.load_buffer(bytes->data(), bytes->size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                            libraryEncoding(*bytes));
        if (!parsed)
            throwBadFile(path, std::string("malformed XML (") + parsed.description() + " at byte " +
                                   std::to_string(parsed.offset) + ")");
    } catch (const TextError& e) {
        Traza::getInstance()->printText(1, e.what());
        return false;
    }
    const std::function<bool(pugi::xml_node, QStandardItem*, int)> readItem =
        [&](pugi::xml_node node, QStandardItem* parent, int depth) -> bool {
        if (node.type() != pugi::node_element || std::string(node.name()) != "item")
            return true;
        if (depth > maxItemDepth)
            return false;
        const pugi::xml_attribute label = node.attribute("label");
        const pugi::xml_attribute image = node.attribute("imageIndex");
        std::int32_t imageIndex = 0;
        if (!label || !image || !readDecimalInt(image.value(), imageIndex))
            return false;
        QStandardItem* item = newItem(QString::fromUtf8(label.value()), imageIndex);
        if (parent) {
            const pugi::xml_attribute phrase = node.attribute("phrase");
            if (!phrase) {
                delete item;
                return false;
            }
            item->setData(QByteArray(phrase.value()), PhraseRole);
            item->setIcon(phraseIcon);
            parent->appendRow(item);
        } else {
            item->setIcon(groupIcon);
            appendRow(item);
        }
        for (pugi::xml_node child : node.children())
            if (!readItem(child, item, depth + 1))
                return false;
        return true;
    };
    for (pugi::xml_node child : doc.document_element().children())
        if (!readItem(child, nullptr, 1))
            return false;
    return true;
}

bool PhraseLibrary::writeEmpty(const std::string& path)
{
    pugi::xml_document doc;
    startLibraryDocument(doc);
    doc.append_child("sentences").append_attribute("version") = "1";
    try {
        saveLibraryDocument(doc, path);
        return true;
    } catch (const TextError& e) {
        Traza::getInstance()->printText(1, e.what());
        return false;
    }
}

void PhraseLibrary::save()
{
    if (fileName.empty())
        return;
    pugi::xml_document doc;
    startLibraryDocument(doc);
    pugi::xml_node root = doc.append_child("sentences");
    root.append_attribute("version") = "1";
    for (int row = 0; row < rowCount(); ++row)
        writeItem(root, item(row));
    saveLibraryDocument(doc, fileName);
}

void PhraseLibrary::saveQuietly()
{
    try {
        save();
    } catch (const TextError& e) {
        Traza::getInstance()->printText(1, e.what());
    }
}

QStandardItem* PhraseLibrary::addGroup()
{
    QStandardItem* group = nullptr;
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        group = newItem(QString(), 0);
        group->setIcon(groupIcon);
        appendRow(group);
    }
    save();
    return group;
}

QStandardItem* PhraseLibrary::addPhrase(QStandardItem* group)
{
    QStandardItem* phrase = nullptr;
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        phrase = newItem(QString(), 0);
        phrase->setData(QByteArray(), PhraseRole);
        phrase->setIcon(phraseIcon);
        group->appendRow(phrase);
    }
    return phrase;
}

void PhraseLibrary::setPhrase(QStandardItem* item, const QString& label, const std::string& rtf)
{
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        item->setText(label);
        item->setData(QByteArray::fromStdString(rtf), PhraseRole);
    }
    save();
}

void PhraseLibrary::setLabel(QStandardItem* item, const QString& label)
{
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        item->setText(label);
    }
    save();
}

void PhraseLibrary::remove(QStandardItem* item)
{
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        QStandardItem* parent = item->parent() ? item->parent() : invisibleRootItem();
        parent->removeRow(item->row());
    }
    save();
}

QList<QStandardItem*> PhraseLibrary::takeItem(QStandardItem* item)
{
    QStandardItem* parent = item->parent() ? item->parent() : invisibleRootItem();
    return parent->takeRow(item->row());
}

bool PhraseLibrary::moveDown(QStandardItem* item)
{
    QStandardItem* parent = item->parent();
    if (!parent || item->row() + 1 >= parent->rowCount())
        return false;  // the next node in the tree is a group, or there is none
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        const int row = item->row();
        QList<QStandardItem*> next = parent->takeRow(row + 1);
        parent->insertRow(row, next);
    }
    save();
    return true;
}

bool PhraseLibrary::moveUp(QStandardItem* item)
{
    const int row = item->row();
    if (row == 0)
        return false;
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        QStandardItem* parent = item->parent() ? item->parent() : invisibleRootItem();
        QList<QStandardItem*> taken = parent->takeRow(row);
        parent->insertRow(row - 1, taken);
    }
    save();
    return true;
}

bool PhraseLibrary::moveInFront(QStandardItem* dragged, QStandardItem* target)
{
    if (!dragged || dragged == target)
        return false;
    const bool draggedIsGroup = dragged->parent() == nullptr;
    QStandardItem* newParent = nullptr;  // null: the top level
    QStandardItem* before = nullptr;     // null: at the end
    if (!target) {
        if (!draggedIsGroup)
            return false;
    } else if (draggedIsGroup) {
        before = target->parent() ? target->parent() : target;
        if (before == dragged)
            return false;
    } else if (!target->parent()) {
        newParent = target;  // a phrase dropped on a group goes to its end
    } else {
        newParent = target->parent();
        before = target;
    }
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        QList<QStandardItem*> taken = takeItem(dragged);
        QStandardItem* parent = newParent ? newParent : invisibleRootItem();
        const int row = before ? before->row() : parent->rowCount();
        parent->insertRow(row, taken);
    }
    save();
    return true;
}
