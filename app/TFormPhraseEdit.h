#pragma once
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

    QLabel* lbTitle;
    QLineEdit* edPhraseTitle;
    TFrameRichEdit* frmEdit;
    QPushButton* btOk;
    QPushButton* btCancel;

public slots:
    // Closing through "Aceptar" needs a title and a text.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::string phraseStream;
};
