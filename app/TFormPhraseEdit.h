#pragma once
#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TFrameRichEdit;

// The dialog in which a predefined phrase is written: its title and its
// rich text. One dialog serves the whole program (getInstance); its caller
// hands it the phrase text to load (setPhraseStream) before showing it.
class TFormPhraseEdit : public QDialog {
    Q_OBJECT
public:
    explicit TFormPhraseEdit(QWidget* owner = nullptr);
    ~TFormPhraseEdit() override;

    // The program's one dialog, made on first use.
    static TFormPhraseEdit* getInstance();

    // The phrase text (RTF) the editor is loaded from when the dialog shows.
    void setPhraseStream(const std::string& rtf);

    // Says why a title may not be taken (empty: it may), asked when the
    // dialog closes through "Aceptar". It serves one showing of the dialog.
    using TitleCheck = std::function<QString(const QString&)>;
    void setTitleCheck(TitleCheck check);

    QLabel* lbTitle;
    QLineEdit* edPhraseTitle;
    TFrameRichEdit* frmEdit;
    QPushButton* btOk;
    QPushButton* btCancel;

public slots:
    // Closing through "Aceptar" needs a title that may be taken and a text.
    void accept() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::string phraseStream;
    TitleCheck titleCheck;
};
