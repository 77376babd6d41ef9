/*
 * Keeps a two-level tree of phrase groups and phrases as a Qt item model, backed by an XML file in
 * the database folder that has a backup copy beside it. open hands out one shared instance per
 * database and file name, and load reads the file, mending it from the backup under the folder
 * lock when it cannot be read. Every edit changes the tree with quiet set and then calls save,
 * which merges three lists: the file as this process last read it (base), the tree, and the file
 * as it stands now. The merged result is written and shown. base and baseStamp are shared by load,
 * save and readAgainIfChanged, which uses the stamp to notice other programs' writes.
 */
#include "app/PhraseLibrary.h"

#include <QApplication>
#include <QScopedValueRollback>
#include <QStringDecoder>
#include <QStyle>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/BoundedRead.h"
#include "platform/CNumber.h"
#include "platform/TextError.h"
#include "study/FileLimits.h"
#include "study/IndexFiles.h"
#include "study/TVclErgoDatabase.h"
#include "study/XmlFile.h"
#include "trace/Traza.h"

namespace {

// Phrase trees are two levels deep; a file nesting items deeper than this
// is damaged (and would otherwise run the reader's recursion away).
constexpr int maxItemDepth = 32;

// Works byte by byte; the cast to unsigned char keeps bytes above 127 from reaching std::toupper
// as negative values.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The name among the folder's names of prefix + code, whatever the case of
// the code in it: the exact name when there is one, else one that differs
// only in the case of the code, else the code in capitals.
std::string findName(const std::vector<std::string>& names, const std::string& prefix, const std::string& code)
{
    const std::string exact = prefix + code;
    // An exact match wins, so a folder holding both "SENTENCES.es" and "SENTENCES.ES" keeps using
    // the one the operator's language names.
    if (std::find(names.begin(), names.end(), exact) != names.end())
        return exact;
    const std::string wanted = upper(exact);
    std::vector<std::string> matches;
    for (const std::string& name : names)
        if (upper(name) == wanted && name.compare(0, prefix.size(), prefix) == 0)
            matches.push_back(name);
    if (!matches.empty())
        return *std::min_element(matches.begin(), matches.end());
    // No such file exists yet, so the name it will be created under is the code in capitals.
    return prefix + upper(code);
}

// Labels are cleaned before they are written, so that they stay in the form
// older phrase files hold: the characters those files cannot keep are
// replaced, in this order.
std::string cleanLabel(const QString& label)
{
    QString text = label;
    // '&' goes first, and none of the later replacements brings an '&' back. For example, "A&B<C"
    // becomes "A y BMenor C".
    text.replace(QLatin1Char('&'), QStringLiteral(" y "));
    text.replace(QLatin1Char('<'), QStringLiteral("Menor "));
    text.replace(QLatin1Char('>'), QStringLiteral("Mayor "));
    text.replace(QLatin1Char('"'), QLatin1Char(' '));
    text.replace(QLatin1Char('\''), QLatin1Char(' '));
    // The model's text goes out as UTF-8, which is what libraryText declares.
    return text.toStdString();
}

void trace(const std::string& text) { Traza::getInstance()->printText(1, text); }

using RegistryKey = std::pair<const TVclErgoDatabase*, std::string>;

// A function-local static, so it is built on first use. The entries are weak, so the registry
// never keeps a library alive: a library lives only while some caller holds it.
std::map<RegistryKey, std::weak_ptr<PhraseLibrary>>& registry()
{
    static std::map<RegistryKey, std::weak_ptr<PhraseLibrary>> libraries;
    return libraries;
}

// The library's file: UTF-8 with its declaration. A file that declares
// another encoding is read in it (older files in ISO-8859-1); one
// without a declaration is UTF-8 unless its bytes cannot be.
pugi::xml_encoding libraryEncoding(const std::string& bytes)
{
    // The declaration, when there is one, is the text up to the first '>'.
    const std::size_t end = bytes.find('>');
    // The probe parses as Latin-1 so that any byte sequence passes, and end + 1 includes the '>'.
    pugi::xml_document head;
    if (end != std::string::npos) {
        // A declaration alone is no document: the parse reports that, and
        // keeps the declaration.
        head.load_buffer(bytes.data(), end + 1, pugi::parse_declaration, pugi::encoding_latin1);
        const pugi::xml_node decl = head.first_child();
        if (decl.type() == pugi::node_declaration) {
            // The encoding name is compared in lower case. Names other than the four below fall
            // through to the byte check.
            const QString name = QString::fromLatin1(decl.attribute("encoding").value()).toLower();
            if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
                return pugi::encoding_utf8;
            if (name == QLatin1String("iso-8859-1") || name == QLatin1String("latin1"))
                return pugi::encoding_latin1;
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Any byte sequence that is not valid UTF-8 marks the file as Latin-1. For example, a lone
    // 0xE9 byte (é in Latin-1) fails UTF-8 decoding, so the file is read as Latin-1.
    return decoder.hasError() ? pugi::encoding_latin1 : pugi::encoding_utf8;
}

// Reads an item as a node (a phrase when it has a parent); false when it
// cannot be read. Nodes other than items are skipped.
bool readItem(pugi::xml_node element, bool hasParent, int depth, std::vector<PhraseNode>& into)
{
    // Comments, text and elements with other names count as read, so they never fail the library.
    if (element.type() != pugi::node_element || std::string(element.name()) != "item")
        return true;
    // Top-level items come in at depth 1, so a chain deeper than maxItemDepth fails the whole
    // read.
    if (depth > maxItemDepth)
        return false;
    const pugi::xml_attribute label = element.attribute("label");
    const pugi::xml_attribute image = element.attribute("imageIndex");
    std::int32_t imageIndex = 0;
    // Both label and imageIndex are required, and imageIndex must parse as a decimal int32.
    if (!label || !image || !readDecimalInt(image.value(), imageIndex))
        return false;
    PhraseNode node;
    // A missing id reads as an empty string here; the library's identities are handled by the
    // SharedPhrases::identify call in parseLibrary.
    node.id = element.attribute("id").value();
    node.label = label.value();
    node.imageIndex = imageIndex;
    // Items under a parent are phrases and must carry the phrase text. Top-level groups need none,
    // and any they have is ignored.
    if (hasParent) {
        const pugi::xml_attribute phrase = element.attribute("phrase");
        if (!phrase)
            return false;
        node.phrase = phrase.value();
    }
    // A child that fails makes the whole item fail. The node is pushed only after all its children
    // are read.
    for (pugi::xml_node child : element.children())
        if (!readItem(child, true, depth + 1, node.children))
            return false;
    into.push_back(std::move(node));
    return true;
}

// The library the bytes hold; nothing when they hold none (traced).
std::optional<std::vector<PhraseNode>> parseLibrary(const std::string& bytes, const std::string& path)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(
        bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, libraryEncoding(bytes));
    // The trace gives pugixml's description of the error and the byte offset where it stopped.
    if (!parsed) {
        trace("Conclusiones." + path + ": XML mal formado (" + parsed.description() + " en el byte " +
              std::to_string(parsed.offset) + ")");
        return std::nullopt;
    }
    std::vector<PhraseNode> nodes;
    // Only the children of the root element are read; the root's name and version are not checked.
    for (pugi::xml_node child : doc.document_element().children())
        if (!readItem(child, false, 1, nodes))
            return std::nullopt;
    SharedPhrases::identify(nodes);
    return nodes;
}

void writeItem(pugi::xml_node parent, const PhraseNode& node)
{
    pugi::xml_node e = parent.append_child("item");
    e.append_attribute("label") = node.label.c_str();
    e.append_attribute("imageIndex") = std::to_string(node.imageIndex).c_str();
    // Groups have no phrase and write no phrase attribute, which is what readItem expects of
    // top-level items.
    if (node.phrase)
        e.append_attribute("phrase") = node.phrase->c_str();
    // Readers that know only the three attributes above pass it by.
    e.append_attribute("id") = node.id.c_str();
    for (const PhraseNode& child : node.children)
        writeItem(e, child);
}

std::string libraryText(const std::vector<PhraseNode>& nodes)
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("sentences");
    root.append_attribute("version") = "1";
    for (const PhraseNode& node : nodes)
        writeItem(root, node);
    std::ostringstream out;
    // Written with tab indentation as UTF-8, matching the declaration added above.
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

// Every item the library creates goes through here, so each one carries its image index and
// identity in the custom roles. Items do not accept drops themselves, which leaves moves to
// moveInFront.
QStandardItem* newItem(const QString& label, int imageIndex, const std::string& id)
{
    auto* item = new QStandardItem(label);
    item->setData(imageIndex, PhraseLibrary::ImageIndexRole);
    item->setData(QString::fromStdString(id), PhraseLibrary::IdentityRole);
    item->setDropEnabled(false);
    return item;
}

}  // namespace

std::shared_ptr<PhraseLibrary> PhraseLibrary::open(TVclErgoDatabase* database, const std::string& language,
                                                   const Message& message)
{
    // An empty language falls back to the code "ES".
    const std::string code = language.empty() ? "ES" : language;
    std::string name;
    std::string backup;
    if (database) {
        const FolderFile probe = database->folderFile("SENTENCES." + code);
        const std::vector<std::string> names = namesInFolder(probe.folder().fd());
        name = findName(names, "SENTENCES.", code);
        // The backup name reuses the suffix of the library name actually found, so its case
        // follows the library's. For example, "SENTENCES.es" leads to looking for
        // "SENTENCESBACKUP.es".
        backup = findName(names, "SENTENCESBACKUP.", name.substr(std::string("SENTENCES.").size()));
    }
    // Without a database the file names stay empty, and libraries are told apart by the
    // upper-cased code alone.
    const RegistryKey key{database, database ? name : upper(code)};
    std::weak_ptr<PhraseLibrary>& slot = registry()[key];
    // A library that is already open is shared as it stands: it is not loaded again, and message
    // is not called.
    if (std::shared_ptr<PhraseLibrary> shared = slot.lock())
        return shared;
    std::shared_ptr<PhraseLibrary> library(new PhraseLibrary(database, name, backup));
    library->load(message);
    // The slot is filled only after load, so a load that throws registers nothing.
    slot = library;
    return library;
}

PhraseLibrary::PhraseLibrary(TVclErgoDatabase* database, std::string name, std::string backup)
    : groupIcon(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      phraseIcon(QApplication::style()->standardIcon(QStyle::SP_FileIcon)),
      database(database),
      libraryName(std::move(name)),
      backupFileName(std::move(backup))
{
    // The paths are only known with a database. Without one the library is an in-memory tree whose
    // saves do nothing.
    if (database) {
        fileName = file(libraryName).path();
        backupName = file(backupFileName).path();
    }
    // An in-place rename is the one change that reaches the library from
    // the tree itself.
    connect(this, &QStandardItemModel::itemChanged, this, [this](QStandardItem*) {
        if (!quiet)
            saveQuietly();
    });
}

PhraseLibrary::~PhraseLibrary()
{
    // By the time the destructor runs, this library's own weak pointer has already expired, so its
    // entry is erased along with any others left stale.
    auto& libraries = registry();
    for (auto it = libraries.begin(); it != libraries.end();) {
        if (it->second.expired())
            it = libraries.erase(it);
        else
            ++it;
    }
}

FolderFile PhraseLibrary::file(const std::string& name) const { return database->folderFile(name); }

void PhraseLibrary::load(const Message& message)
{
    // The check without the lock comes first: when the library and its backup already agree, no
    // write and no lock are needed.
    if (!database || loadedWithoutWriting())
        return;
    // The messages wait until the folder is let go: no other program waits
    // for the operator to read them.
    QStringList said;
    try {
        // Messages are collected while the lock is held and shown only after changeUnderLock
        // returns.
        database->changeUnderLock([&] { loadWriting([&](const QString& text) { said << text; }); });
    } catch (const TextError& e) {
        // A folder that cannot be written (read-only media) shows the
        // library as it stands; no file is made or mended. Nor is a file
        // far larger than any the program writes, which the operator is
        // told of.
        trace(e.what());
        // A file that is too large also gets a message in the operator's words, besides the trace.
        if (const auto* tooLarge = dynamic_cast<const FileTooLarge*>(&e))
            said << QString::fromStdString(tooLarge->userText());
        // This fallback only reads. When even that fails, the tree stays as it was, empty on a
        // first load.
        if (std::optional<std::vector<PhraseNode>> nodes = readNodes(libraryName)) {
            base = *nodes;
            show(base);
        }
    }
    if (message)
        for (const QString& text : said)
            message(text);
}

bool PhraseLibrary::loadedWithoutWriting()
{
    const FolderFile library = file(libraryName);
    // The stamp is taken before the bytes are read, so a file replaced in between shows up as
    // changed at the next readAgainIfChanged.
    const IndexStamp stamp = IndexStamp::of(library);
    try {
        const std::optional<std::string> bytes = readWholeFile(library, FileLimits::readable(FileLimits::listFile));
        // The library must exist and its backup must match it byte for byte. Anything else needs
        // loadWriting to create, mend or refresh a file.
        if (!bytes || readWholeFile(file(backupFileName), FileLimits::readable(FileLimits::listFile)) != bytes)
            return false;
        std::optional<std::vector<PhraseNode>> nodes = parseLibrary(*bytes, library.path());
        if (!nodes)
            return false;
        base = std::move(*nodes);
    } catch (const TextError& e) {
        trace(e.what());
        return false;
    }
    // baseStamp is only set once the parse has succeeded; every failure above leaves it as it was.
    baseStamp = stamp;
    show(base);
    trace("Conclusiones.Archivo de frases cargado con éxito.");
    return true;
}

void PhraseLibrary::loadWriting(const Message& message)
{
    const FolderFile library = file(libraryName);
    const FolderFile backup = file(backupFileName);
    // A missing library is written as an empty one before anything is read.
    if (!readWholeFile(library, FileLimits::readable(FileLimits::listFile)))
        writeNodes(libraryName, {});
    const auto readLibrary = [&]() -> std::optional<std::vector<PhraseNode>> {
        // Each read stamps the file first, for the same reason as in loadedWithoutWriting.
        baseStamp = IndexStamp::of(library);
        return readNodes(libraryName);
    };
    std::optional<std::vector<PhraseNode>> nodes = readLibrary();
    if (nodes) {
        const std::optional<std::string> bytes = readWholeFile(library, FileLimits::readable(FileLimits::listFile));
        // The backup is rewritten only when it differs from a library that has just parsed, so a
        // damaged library never overwrites a good backup.
        if (bytes && readWholeFile(backup, FileLimits::readable(FileLimits::listFile)) != bytes)
            writeFileAtomically(backup, *bytes);
        trace("Conclusiones.Archivo de frases cargado con éxito.");
    } else {
        trace("Conclusiones.Error al cargar el árbol de frases. Se intenta restaurar backup.");
        message(tr("Error al recuperar la lista de frases. Se intenta restaurar backup."));
        // The damaged library is kept aside before the backup replaces it.
        if (const std::optional<std::string> damaged = readWholeFile(library, FileLimits::readable(FileLimits::listFile)))
            keepDamagedCopy(library, *damaged);
        const std::optional<std::string> backupBytes = readWholeFile(backup, FileLimits::readable(FileLimits::listFile));
        // Without a backup the damaged file stays in place. The second read then fails too, and
        // the library is reset to empty.
        if (backupBytes)
            writeFileAtomically(library, *backupBytes);
        nodes = readLibrary();
        if (!nodes) {
            trace("Conclusiones.Error recuperar backup. Se restaura a original.");
            message(tr("Error al recuperar restaurar backup. Se vuelve a configuración original."));
            // The backup is kept aside too: the next load would copy the new
            // empty library over it.
            if (backupBytes)
                keepDamagedCopy(backup, *backupBytes);
            // The last resort writes an empty library, stamps it and shows an empty tree.
            writeNodes(libraryName, {});
            baseStamp = IndexStamp::of(library);
            nodes.emplace();
        }
    }
    base = std::move(*nodes);
    show(base);
}

std::optional<std::vector<PhraseNode>> PhraseLibrary::readNodes(const std::string& name) const
{
    const FolderFile library = file(name);
    try {
        const std::optional<std::string> bytes = readWholeFile(library, FileLimits::readable(FileLimits::listFile));
        // A missing file counts as an empty library, not as a failure.
        if (!bytes)
            return std::vector<PhraseNode>();
        return parseLibrary(*bytes, library.path());
    } catch (const TextError& e) {
        trace(e.what());
        return std::nullopt;
    }
}

void PhraseLibrary::writeNodes(const std::string& name, const std::vector<PhraseNode>& nodes) const
{
    // The text passes through checkedListText before the atomic write. An exception from either
    // reaches the caller.
    writeFileAtomically(file(name), checkedListText(file(name), libraryText(nodes)));
}

std::vector<PhraseNode> PhraseLibrary::treeNodes() const
{
    // A std::function is used so that the lambda can call itself.
    const std::function<void(const QStandardItem*, std::vector<PhraseNode>&)> collect =
        [&](const QStandardItem* parent, std::vector<PhraseNode>& into) {
            for (int row = 0; row < parent->rowCount(); ++row) {
                const QStandardItem* item = parent->child(row);
                PhraseNode node;
                node.id = item->data(IdentityRole).toString().toStdString();
                // Labels are cleaned here, so the comparison against base in save is made in the
                // form that gets written.
                node.label = cleanLabel(item->text());
                node.imageIndex = item->data(ImageIndexRole).toInt();
                const QVariant phrase = item->data(PhraseRole);
                // An item counts as a phrase only when PhraseRole holds a value. Groups leave it
                // unset; addPhrase sets an empty byte array.
                if (phrase.isValid())
                    node.phrase = phrase.toByteArray().toStdString();
                // The tag holds the model item, so that show can reuse that item when the node
                // comes back from a merge.
                node.tag = item;
                collect(item, node.children);
                into.push_back(std::move(node));
            }
        };
    std::vector<PhraseNode> nodes;
    collect(invisibleRootItem(), nodes);
    return nodes;
}

void PhraseLibrary::show(const std::vector<PhraseNode>& nodes)
{
    // The tree is rebuilt with quiet set, so none of the changes below trigger a save.
    const QScopedValueRollback<bool> guard(quiet, true);
    const std::function<void(QStandardItem*, const std::vector<PhraseNode>&)> apply =
        [&](QStandardItem* parent, const std::vector<PhraseNode>& children) {
            std::set<const void*> kept;
            for (const PhraseNode& node : children)
                kept.insert(node.tag);
            // Rows whose item is not tagged in the new list go first. Nodes read from the file
            // carry no tag, so showing them replaces every item under that parent.
            for (int row = parent->rowCount() - 1; row >= 0; --row)
                if (kept.count(parent->child(row)) == 0)
                    parent->removeRow(row);
            for (int row = 0; row < static_cast<int>(children.size()); ++row) {
                const PhraseNode& node = children[row];
                auto* item = static_cast<QStandardItem*>(const_cast<void*>(node.tag));
                // An item is reused only under the same parent. One that has moved to another
                // group gets a new item, and its old one is removed when its old parent is
                // processed.
                if (item && (item->parent() ? item->parent() : invisibleRootItem()) == parent) {
                    // Rows before this one are already in place. For example, an item found at row
                    // 3 that belongs at row 1 is taken from 3 and inserted at 1.
                    if (item->row() != row)
                        parent->insertRow(row, parent->takeRow(item->row()));
                } else {
                    item = newItem(QString(), node.imageIndex, node.id);
                    // Top-level items get the group icon and the rest the phrase icon.
                    item->setIcon(parent == invisibleRootItem() ? groupIcon : phraseIcon);
                    parent->insertRow(row, item);
                }
                const QString label = QString::fromUtf8(node.label);
                // The text is set only when it differs.
                if (item->text() != label)
                    item->setText(label);
                item->setData(node.imageIndex, ImageIndexRole);
                item->setData(node.phrase ? QVariant(QByteArray::fromStdString(*node.phrase)) : QVariant(),
                              PhraseRole);
                apply(item, node.children);
            }
        };
    apply(invisibleRootItem(), nodes);
}

void PhraseLibrary::showFile()
{
    // When the file cannot be read, the last base is shown instead, which still drops the tree's
    // unsaved changes.
    if (std::optional<std::vector<PhraseNode>> nodes = readNodes(libraryName)) {
        baseStamp = IndexStamp::of(file(libraryName));
        base = std::move(*nodes);
    }
    show(base);
}

void PhraseLibrary::readAgainIfChanged()
{
    if (!database)
        return;
    // Stamped before it is read: a file replaced in between is read again
    // at the next look.
    const IndexStamp now = IndexStamp::of(file(libraryName));
    // An unchanged stamp means no read at all.
    if (now == baseStamp)
        return;
    std::optional<std::vector<PhraseNode>> current = readNodes(libraryName);
    if (!current)
        return;  // damaged: the next load mends it; the tree stays as it is
    std::vector<PhraseNode> shown;
    try {
        // A three-way merge: what this process last read, what the tree holds now, and what the
        // file holds now.
        shown = SharedPhrases::merged(base, treeNodes(), *current);
    } catch (const SharedPhrases::Refused&) {
        // What this process did not write yet cannot go over the file: the
        // file wins, as the refused save would leave it.
        shown = *current;
    }
    // base becomes the file as it is, not the merge, so the tree's own changes still differ from
    // base and go out at the next save.
    base = std::move(*current);
    baseStamp = now;
    show(shown);
}

void PhraseLibrary::save()
{
    if (!database)
        return;
    const std::vector<PhraseNode> mine = treeNodes();
    // A tree that still equals base has nothing to write, and the lock is not taken.
    if (samePhrases(mine, base))
        return;
    try {
        database->changeUnderLock([&] {
            const FolderFile library = file(libraryName);
            // current starts as base, which is what stands in for a file that cannot be parsed.
            std::vector<PhraseNode> current = base;
            const std::optional<std::string> bytes = readWholeFile(library, FileLimits::readable(FileLimits::listFile));
            bool damaged = false;
            if (!bytes) {
                // A file that has disappeared counts as an empty library, so the merge keeps what
                // this process has.
                current.clear();
            } else if (std::optional<std::vector<PhraseNode>> read = parseLibrary(*bytes, library.path())) {
                current = std::move(*read);
            } else {
                // A file that cannot be read is kept aside; this process's
                // library, as it read it last, takes its place.
                keepDamagedCopy(library, *bytes);
                damaged = true;
            }
            std::vector<PhraseNode> merged = SharedPhrases::merged(base, mine, current);
            // The file is written only when the merge differs from it, or when it was damaged and
            // set aside.
            if (damaged || !samePhrases(merged, current))
                writeNodes(libraryName, merged);
            // The stamp is taken after the write, so this process's own write does not make
            // readAgainIfChanged read the file again.
            baseStamp = IndexStamp::of(library);
            show(merged);
            base = std::move(merged);
        });
    } catch (const SharedPhrases::Refused& refused) {
        showFile();
        const QString label = QString::fromUtf8(refused.label);
        throw TextError((refused.kind == SharedPhrases::Refused::removedElsewhere
                             ? removedElsewhere(label)
                             : tr("Otro programa cambió «%1» en la lista de frases: no se eliminó.").arg(label))
                            .toStdString());
    } catch (const TextError&) {
        // Any other failure also resets the tree to the file before the error goes on to the
        // caller.
        showFile();
        throw;
    }
}

QString PhraseLibrary::removedElsewhere(const QString& label)
{
    return tr("Otro programa eliminó «%1» de la lista de frases: el cambio hecho aquí no se guardó.").arg(label);
}

void PhraseLibrary::saveQuietly()
{
    // For callers that cannot report an error: it is traced and the tree keeps whatever save left.
    try {
        save();
    } catch (const TextError& e) {
        trace(e.what());
    }
}

QStandardItem* PhraseLibrary::addGroup()
{
    QStandardItem* group = nullptr;
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        // A new group starts with an empty label, image 0 and a new identity, and is saved at
        // once.
        group = newItem(QString(), 0, SharedPhrases::newIdentity());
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
        phrase = newItem(QString(), 0, SharedPhrases::newIdentity());
        // The empty byte array makes the new item count as a phrase in treeNodes. It is not saved
        // here, so it is written by the next save that runs.
        phrase->setData(QByteArray(), PhraseRole);
        phrase->setIcon(phraseIcon);
        group->appendRow(phrase);
    }
    return phrase;
}

QString PhraseLibrary::labelRefusal(const QModelIndex& node, const QString& label) const
{
    const QStandardItem* item = itemFromIndex(node);
    if (!item)
        return {};
    // Labels are compared in their cleaned, trimmed form, so "<50" and "menor 50" clash.
    const auto stored = [](const QString& text) { return QString::fromStdString(cleanLabel(text)).trimmed(); };
    const QString wanted = stored(label);
    const auto same = [&](const QString& text) { return stored(text).compare(wanted, Qt::CaseInsensitive) == 0; };
    // An unchanged label, spaces aside, is always allowed. A change of case alone is allowed too,
    // because the item itself is skipped in the sibling check below.
    if (stored(item->text()) == wanted)
        return {};
    const QStandardItem* parent = item->parent() ? item->parent() : invisibleRootItem();
    // Only siblings are compared, and the comparison ignores case. A group is checked against the
    // other groups, a phrase against the phrases of its own group. An empty result means the label
    // is allowed.
    for (int row = 0; row < parent->rowCount(); ++row) {
        const QStandardItem* other = parent->child(row);
        if (other != item && same(other->text()))
            return isGroup(node) ? tr("Ya hay un grupo «%1» en la lista de frases: elija otro nombre.").arg(label.trimmed())
                                 : tr("Ya hay una frase «%1» en este grupo: elija otro título.").arg(label.trimmed());
    }
    return {};
}

void PhraseLibrary::refuseTakenLabel(const QStandardItem* item, const QString& label) const
{
    // The check throws before anything is changed, so a refused label leaves the tree and the file
    // untouched.
    if (const QString refusal = labelRefusal(item->index(), label); !refusal.isEmpty())
        throw TextError(refusal.toStdString());
}

void PhraseLibrary::setPhrase(QStandardItem* item, const QString& label, const std::string& rtf)
{
    refuseTakenLabel(item, label);
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        item->setText(label);
        // The phrase text is stored as raw bytes in PhraseRole, exactly as it is written to the
        // file.
        item->setData(QByteArray::fromStdString(rtf), PhraseRole);
    }
    save();
}

void PhraseLibrary::setLabel(QStandardItem* item, const QString& label)
{
    refuseTakenLabel(item, label);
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
        // removeRow deletes the item together with its children.
        parent->removeRow(item->row());
    }
    save();
}

QList<QStandardItem*> PhraseLibrary::takeItem(QStandardItem* item)
{
    QStandardItem* parent = item->parent() ? item->parent() : invisibleRootItem();
    // No quiet and no save here. The row's items pass to the caller, which puts them back in the
    // model.
    return parent->takeRow(item->row());
}

bool PhraseLibrary::moveDown(QStandardItem* item)
{
    QStandardItem* parent = item->parent();
    // Only phrases move down, and only inside their own group. Groups have no parent here, so they
    // never move down.
    if (!parent || item->row() + 1 >= parent->rowCount())
        return false;  // the next node in the tree is a group, or there is none
    {
        const QScopedValueRollback<bool> guard(quiet, true);
        const int row = item->row();
        // The move is made by taking the next row and putting it in front. For example, with the
        // item at row 2 of 4, row 3 moves to 2 and the item ends up at 3.
        QList<QStandardItem*> next = parent->takeRow(row + 1);
        parent->insertRow(row, next);
    }
    save();
    return true;
}

bool PhraseLibrary::moveUp(QStandardItem* item)
{
    const int row = item->row();
    // This works for groups and phrases alike; the first row stays where it is.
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
        // A dragged group goes in front of the target's group, whether the target is that group or
        // one of its phrases. With no target it goes to the end.
        before = target->parent() ? target->parent() : target;
        // A group dropped on itself or on one of its own phrases does not move.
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
        // A phrase put in another group is a new phrase there.
        if (newParent && newParent != dragged->parent())
            dragged->setData(QString::fromStdString(SharedPhrases::newIdentity()), IdentityRole);
        QList<QStandardItem*> taken = takeItem(dragged);
        QStandardItem* parent = newParent ? newParent : invisibleRootItem();
        // before's row is read after the take, so it already accounts for the removed row. For
        // example, a phrase at row 0 dropped before the phrase at row 2 of the same group lands at
        // row 1.
        const int row = before ? before->row() : parent->rowCount();
        parent->insertRow(row, taken);
    }
    save();
    return true;
}
