#include "WidgetPrompts.h"

#include "DialogLook.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

void WidgetPrompts::error(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    // Errors quote file names and task lines: text, never markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(dialogFlags());
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
}

bool WidgetPrompts::confirm(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(dialogFlags());
    QPushButton* yes = box.addButton(QStringLiteral("是[&Y]"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("否[&N]"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void WidgetPrompts::warning(const QString& caption, const QString& text)
{
    // Owned by no window: it stands on its own even while the main window is
    // hidden in the tray.
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::NoButton, nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(dialogFlags());
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void WidgetPrompts::information(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::NoButton, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(dialogFlags());
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.exec();
}
