#pragma once
#include <functional>
#include <memory>
#include <string>

#include <QIcon>
#include <QStandardItemModel>

// The library of predefined phrases of one program language: groups at the
// top level, phrases below them, each phrase holding its rich text (RTF).
// It is kept in the study database folder as "SENTENCES.<code>" (XML,
// written as UTF-8 so that every character typed survives; older files
// written as ISO-8859-1 still read) with the backup
// "SENTENCESBACKUP.<code>".
//
// One library is shared by every window that shows the same language, so
// no window's copy can overwrite another's edits; the file is written once
// after each change (an in-place rename included), never on idle.
// Language codes compare without regard to case, and an existing file of
// the language is found whatever the case of its code.
class PhraseLibrary : public QStandardItemModel {
    Q_OBJECT
public:
    enum Role { ImageIndexRole = Qt::UserRole + 1, PhraseRole };
    using Message = std::function<void(const QString&)>;

    // The library of the language in the folder, loaded on first use (with
    // the recovery steps) and shared while any holder keeps it. message
    // shows the translated recovery messages of a load. An empty folder
    // gives a library kept in memory only.
    static std::shared_ptr<PhraseLibrary> open(const std::string& folder, const std::string& language,
                                               const Message& message);

    // The file names in use ("" when kept in memory).
    const std::string& libraryFile() const { return fileName; }
    const std::string& backupFile() const { return backupName; }

    static bool isGroup(const QModelIndex& index) { return index.isValid() && !index.parent().isValid(); }
    static bool isPhrase(const QModelIndex& index)
    {
        return index.isValid() && index.data(PhraseRole).isValid();
    }

    // Edits; each writes the file once. Throw TextError when the file
    // cannot be written (the change stays in the tree).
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
    // a group goes to the end of that group, a group dropped on a phrase
    // goes in front of the phrase's group; a phrase is never put at the top
    // level. False when nothing moved.
    bool moveInFront(QStandardItem* dragged, QStandardItem* target);

    // Writes the whole library to its file.
    void save();

    ~PhraseLibrary() override;

private:
    PhraseLibrary(std::string folder, std::string fileName, std::string backupName);

    void load(const Message& message);
    // Reads the file into the tree; false (with the nodes read so far left
    // in the tree) when it cannot be read.
    bool readFile(const std::string& path);
    bool writeEmpty(const std::string& path);
    void saveQuietly();
    // Takes the item out of its parent, keeping the item.
    QList<QStandardItem*> takeItem(QStandardItem* item);

    // One icon of each kind, shared by every node: asking the style for a
    // new one per node costs a large library seconds and megabytes.
    QIcon groupIcon;
    QIcon phraseIcon;
    std::string folder;
    std::string fileName;
    std::string backupName;
    // Set while the library changes the tree itself, so that the change
    // signal of one edit does not write the file a second time.
    bool quiet = false;
};
