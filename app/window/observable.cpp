/*
 * Keeps a text or a flag in a QObject that emits written() on each set(), and ties labels, line
 * edits, radio buttons and check boxes to such a value. Each bind function first copies the
 * current value into the widget, then connects written() to the widget and, except for labels, a
 * user signal of the widget back to set(). The equality tests on both sides end the round trip: a
 * set() updates the widget, and the widget's own signal then finds the value already equal and
 * writes nothing.
 */
#include "observable.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <utility>

ObservableText::ObservableText(QString initial, QObject* parent) : QObject(parent), value_(std::move(initial)) {}

void ObservableText::set(const QString& value) {
    value_ = value;
    emit written(value_);
}

ObservableBool::ObservableBool(bool initial, QObject* parent) : QObject(parent), value_(initial) {}

void ObservableBool::set(bool value) {
    value_ = value;
    emit written(value_);
}

void bind_label(QLabel* label, ObservableText* value) {
    label->setText(value->get());
    QObject::connect(value, &ObservableText::written, label, &QLabel::setText);
}

void bind_entry(QLineEdit* entry, ObservableText* value) {
    entry->setText(value->get());
    QObject::connect(value, &ObservableText::written, entry, [entry](const QString& text) {
        // Rewriting the same text would move the user's cursor to the end.
        if (entry->text() != text) entry->setText(text);
    });
    // textEdited, unlike textChanged, fires only for the user's edits, so the setText() above
    // never writes the value back.
    QObject::connect(entry, &QLineEdit::textEdited, value, [value](const QString& text) { value->set(text); });
}

namespace {

void set_radio_checked(QRadioButton* button, bool checked) {
    if (button->isChecked() == checked) return;
    // An exclusive button cannot be cleared directly; a value that matches
    // no button must leave every button clear.
    QButtonGroup* group = button->group();
    const bool exclusive = group != nullptr && group->exclusive();
    if (group) group->setExclusive(false);
    // Both the group's exclusivity and the button's own are lifted before the change, and each is
    // restored afterwards, the group's to the setting it had.
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(true);
    if (group) group->setExclusive(exclusive);
}

}  // namespace

void bind_radio(QRadioButton* button, ObservableText* value, const QString& choice) {
    set_radio_checked(button, value->get() == choice);
    QObject::connect(value, &ObservableText::written, button,
                     [button, choice](const QString& text) { set_radio_checked(button, text == choice); });
    // An unchecked toggle writes nothing: the button of the same group that was just checked
    // writes its own choice.
    QObject::connect(button, &QRadioButton::toggled, value, [value, choice](bool checked) {
        if (checked && value->get() != choice) value->set(choice);
    });
}

void bind_check(QCheckBox* check, ObservableBool* value) {
    check->setChecked(value->get());
    QObject::connect(value, &ObservableBool::written, check, [check](bool on) {
        if (check->isChecked() != on) check->setChecked(on);
    });
    QObject::connect(check, &QCheckBox::toggled, value, [value](bool on) {
        if (value->get() != on) value->set(on);
    });
}
