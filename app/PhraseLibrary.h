#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QStandardItemModel>

#include "app/SharedPhrases.h"
#include "platform/FolderFile.h"
#include "study/IndexFiles.h"

class TVclErgoDatabase;

// The library of predefined phrases of one program language: groups at the
// top level, phrases below them, each phrase holding its rich text (RTF).
// It is kept in the study database folder as "SENTENCES.<code>" (XML,
// written as UTF-8 so that every character typed survives; older files
// written as ISO-8859-1 still read) with the backup
// "SENTENCESBACKUP.<code>", both reached through the folder the database
// holds.
//
// One library is shared by every window of the process that shows the same
// language. Other processes change the file too: it is read again when
// another process replaced it (readAgainIfChanged), and each change made
// here is written at once, under the folder's write lock, laid over what
// the file holds then (see SharedPhrases), so both programs' additions stay
// and a removal of one is not undone by the other's save. Each node is
// known by its identity, kept in the file beside its label ("id"), so that
// two phrases of one label are never taken for each other. A change that
// cannot be laid over is refused with a message (TextError), the tree then
// showing the file as it is; so is a change the file cannot take. A change
// that leaves the file as it is writes nothing. Language codes compare
// without regard to case, and an existing file of the language is found
// whatever the case of its code.
class PhraseLibrary : public QStandardItemModel {
    Q_OBJECT
public:
    enum Role { ImageIndexRole = Qt::UserRole + 1, PhraseRole, IdentityRole };
    using Message = std::function<void(const QString&)>;

    // The library of the language in the database's folder, loaded on first
    // use (with the recovery steps) and shared while any holder keeps it; a
    // holder lets it go before the database goes. message shows the
    // translated recovery messages of a load. No database gives a library
    // kept in memory only.
    static std::shared_ptr<PhraseLibrary> open(TVclErgoDatabase* database, const std::string& language,
                                               const Message& message);

    // The file names in use ("" when kept in memory).
    const std::string& libraryFile() const { return fileName; }
    const std::string& backupFile() const { return backupName; }

    static bool isGroup(const QModelIndex& index) { return index.isValid() && !index.parent().isValid(); }
    static bool isPhrase(const QModelIndex& index)
    {
        return index.isValid() && index.data(PhraseRole).isValid();
    }

    // Reads the file again when another process replaced it since this one
    // last read or wrote it; what this process changed and did not write
    // yet stays over it. Items of nodes that stay keep their place in memory.
    void readAgainIfChanged();

    // Edits; each writes the file once (addPhrase writes nothing: the
    // phrase is written when it gets its text). Throw TextError when the
    // change is refused or cannot be written: the tree then shows the file.
    // A label that another node of the same parent has (labelRefusal) is
    // refused before anything changes.
    QStandardItem* addGroup();
    QStandardItem* addPhrase(QStandardItem* group);
    void setPhrase(QStandardItem* item, const QString& label, const std::string& rtf);
    void setLabel(QStandardItem* item, const QString& label);
    void remove(QStandardItem* item);
    // Move down: the node after the phrase, when it is a phrase of the same
    // group, goes in front of it. Move up: the node goes in front of its
    // previous sibling. False when nothing moved.
    bool moveDown(QStandardItem* item);
    bool moveUp(QStandardItem* item);
    // Moves a dragged node in front of target (a null target: to the end of
    // the top level). The two levels stay as they are: a phrase dropped on
    // a group goes to the end of that group (a new phrase there), a group dropped on a phrase
    // goes in front of the phrase's group; a phrase is never put at the top
    // level. False when nothing moved.
    bool moveInFront(QStandardItem* dragged, QStandardItem* target);

    // Writes this process's changes over what the file holds now.
    void save();

    // Why the node may not take that label: another node of its parent has
    // it already, as the file would hold it, whatever its case and the blanks
    // around it (empty: it may). A node keeps the label it has: nodes of one
    // label from older libraries stay as they are.
    QString labelRefusal(const QModelIndex& node, const QString& label) const;

    // The refusal of a change of the node of that label, which another
    // process removed.
    static QString removedElsewhere(const QString& label);

    ~PhraseLibrary() override;

private:
    PhraseLibrary(TVclErgoDatabase* database, std::string fileName, std::string backupName);

    FolderFile file(const std::string& name) const;
    void load(const Message& message);
    // Whether the file is the library as its backup keeps it.
    bool loadedWithoutWriting();
    // The load's steps that write, under the write lock.
    void loadWriting(const Message& message);
    // The library the file holds now; nothing when it cannot be read.
    std::optional<std::vector<PhraseNode>> readNodes(const std::string& name) const;
    void writeNodes(const std::string& name, const std::vector<PhraseNode>& nodes) const;
    // The tree as nodes, with the labels the file would hold.
    std::vector<PhraseNode> treeNodes() const;
    // The tree shows the nodes; a node's item (its tag) stays in memory.
    void show(const std::vector<PhraseNode>& nodes);
    // The file as it is now becomes the base and what the tree shows.
    void showFile();
    void saveQuietly();
    // Throws TextError when the item may not take the label.
    void refuseTakenLabel(const QStandardItem* item, const QString& label) const;
    // Takes the item out of its parent, keeping the item.
    QList<QStandardItem*> takeItem(QStandardItem* item);

    // One icon of each kind, shared by every node: asking the style for a
    // new one per node costs a large library seconds and megabytes.
    QIcon groupIcon;
    QIcon phraseIcon;
    TVclErgoDatabase* database = nullptr;
    // The names in the folder.
    std::string libraryName;
    std::string backupFileName;
    // The paths, for messages and callers.
    std::string fileName;
    std::string backupName;
    // The library as this process last read or wrote the file, and the
    // file it read then.
    std::vector<PhraseNode> base;
    IndexStamp baseStamp;
    // Set while the library changes the tree itself, so that the change
    // signal of one edit does not write the file a second time.
    bool quiet = false;
};
