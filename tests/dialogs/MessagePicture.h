#pragma once
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include <filesystem>
#include <string>

// Saves the window with a critical message box showing the text over its
// middle, as the user saw it, as dialogs-pictures/<name> in the build folder.
inline bool saveMessageOver(QWidget* window, const QString& text, const std::string& name)
{
    QMessageBox box(QMessageBox::Critical, "Error", text, QMessageBox::Ok, window);
    box.show();
    QApplication::processEvents();
    QImage picture = window->grab().toImage();
    {
        QPainter painter(&picture);
        const QPixmap shown = box.grab();
        painter.drawPixmap((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2, shown);
    }
    const std::filesystem::path pictures = std::filesystem::path(ECG_BINARY_DIR) / "dialogs-pictures";
    std::filesystem::create_directories(pictures);
    return picture.save(QString::fromStdString((pictures / name).string()));
}
