#pragma once
// Keeps the text of every message box shown while it lives, the first one
// also as a picture, and answers each with OK.
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <string>
#include <utility>

class ShownMessages {
public:
    explicit ShownMessages(std::string picture) : picture(std::move(picture))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (texts.isEmpty())
                box->grab().save(QString::fromStdString(this->picture));
            texts << box->text();
            box->accept();
        });
        timer.start(5);
    }
    QStringList texts;

private:
    std::string picture;
    QTimer timer;
};
