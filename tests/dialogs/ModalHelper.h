#pragma once
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

// Answers the next modal window of a test: polls until one is up, hands it
// to the answer (which closes it) and remembers a message box's text.
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer) : state(std::make_shared<State>())
    {
        state->answer = std::move(answer);
        auto* timer = new QTimer;
        timer->setInterval(5);
        std::shared_ptr<State> s = state;
        QObject::connect(timer, &QTimer::timeout, [s, timer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || s->done)
                return;
            s->done = true;
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                s->text = box->text();
            s->answer(modal);
            timer->stop();
            timer->deleteLater();
        });
        timer->start();
    }

    // Closes a message box with the given button.
    static ModalAnswer button(QMessageBox::StandardButton which)
    {
        return ModalAnswer([which](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                box->button(which) ? box->button(which)->click() : box->done(which);
            else if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
        });
    }

    bool shown() const { return state->done; }
    QString text() const { return state->text; }

private:
    struct State {
        std::function<void(QWidget*)> answer;
        bool done = false;
        QString text;
    };
    std::shared_ptr<State> state;
};
