#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <string>

// Clicks the dialog's button; each message box shown meanwhile is answered
// with its default and kept as a picture over the dialog, as the user sees
// it, at `picture` (a path without ".png"). What the boxes said.
inline QStringList clickPicturingMessages(QWidget& dialog, QAbstractButton* button, const std::string& picture)
{
    QStringList told;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        told << box->text();
        QImage image = dialog.grab().toImage();
        const QPixmap message = box->grab();
        QPainter painter(&image);
        painter.drawPixmap((image.width() - message.width()) / 2, (image.height() - message.height()) / 2, message);
        painter.end();
        image.save(QString::fromStdString(picture + ".png"));
        box->accept();
    });
    answer.start(5);
    QTest::mouseClick(button, Qt::LeftButton);
    return told;
}
