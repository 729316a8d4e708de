#pragma once

#include "ChildLookup.h"
#include "FakeClock.h"
#include "StoreFixture.h"

#include "dialogs/Unit2.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "store/ListGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <functional>
#include <memory>

// A guard whose due pass is under way until released.
class HeldListGuard : public ListGuard
{
public:
    bool busy() const override { return held; }
    void whenIdle(std::function<void()> change) override
    {
        if (held)
            waiting.append(std::move(change));
        else
            change();
    }
    void release()
    {
        held = false;
        const QList<std::function<void()>> changes = std::exchange(waiting, {});
        for (const auto& change : changes)
            change();
    }
    bool held = false;
    QList<std::function<void()>> waiting;
};

// The task editor over real stores in a temporary program folder, shown on
// the offscreen platform.
class TaskEditorTest : public StoreTest
{
protected:
    void SetUp() override
    {
        load();
        settings.settings().smtphost = "127.0.0.1";
        editor = std::make_unique<TForm2>(tasks, settings.settings(), prompts, clock, guard);
        editor->setFileChooser([this](QWidget*, const QString& folder) {
            ++chooserCalls;
            chooserFolders.append(folder);
            return chosenFile;
        });
    }

    template <typename W> W* control(const char* name) const { return childNamed<W>(editor.get(), name); }
    QLineEdit* edit(const char* name) const { return control<QLineEdit>(name); }
    QComboBox* frequencyBox() const { return control<QComboBox>("ComboBox1"); }
    QCheckBox* powerOffBox() const { return control<QCheckBox>("CheckBox1"); }
    QPlainTextEdit* memo() const { return control<QPlainTextEdit>("Memo1"); }

    void showEditor()
    {
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }
    void openNew()
    {
        editor->prepareNew();
        showEditor();
    }
    void openEdit(qsizetype index)
    {
        ASSERT_TRUE(editor->prepareEdit(index));
        showEditor();
    }
    void openReuse(qsizetype index)
    {
        ASSERT_TRUE(editor->prepareReuse(index));
        showEditor();
    }
    void press(const char* name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }
    void pressAdd() { press("SpeedButton3"); }
    void pressEdit() { press("SpeedButton4"); }
    void chooseReminder() { QTest::mouseClick(control<QRadioButton>("RadioButton2"), Qt::LeftButton); }
    void chooseMail() { QTest::mouseClick(control<QRadioButton>("RadioButton1"), Qt::LeftButton); }
    // Picks a word from the frequency box's list as the user would.
    void chooseFrequency(const QString& word)
    {
        const int index = frequencyBox()->findText(word);
        ASSERT_GE(index, 0);
        // Typed over first, so that picking the word shown already is a change too.
        frequencyBox()->lineEdit()->clear();
        frequencyBox()->setCurrentIndex(index);
        ASSERT_EQ(frequencyBox()->currentText(), word);
    }
    // Types the text key by key; characters beyond ASCII arrive as an input
    // method would hand them over.
    static void typeText(QWidget* widget, const QString& text)
    {
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(widget, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    void retype(const char* name, const QString& text)
    {
        QLineEdit* field = edit(name);
        field->clear();
        typeText(field, text);
    }

    // A pending or completed line made directly, as an earlier run left it.
    static TaskEntry entry(const char16_t* date, const char16_t* weekday, const char* time, const char16_t* frequency,
                           const char16_t* action, const char* flag, const char16_t* subject)
    {
        TaskEntry e;
        e.dateText = toGbk(date);
        e.weekdayText = toGbk(weekday);
        e.timeText = time;
        e.frequency = toGbk(frequency);
        e.action = toGbk(action);
        e.shutdownFlag = flag;
        e.subject = toGbk(subject);
        return e;
    }

    FakeClock clock{QDateTime(QDate(2024, 5, 16), QTime(9, 7))};
    HeldListGuard guard;
    std::unique_ptr<TForm2> editor;
    QString chosenFile;
    int chooserCalls = 0;
    QStringList chooserFolders; // where each choosing started
};
