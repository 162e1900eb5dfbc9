// Observable values: a text or a flag that widgets show and that tells its
// watchers about every write, whether or not the value changed. Widgets are
// bound to them both ways: the widget shows the value at all times, and a user
// action on the widget writes the value. UI thread only.
#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class ObservableText : public QObject {
    Q_OBJECT
public:
    explicit ObservableText(QString initial = {}, QObject* parent = nullptr);

    const QString& get() const noexcept { return value_; }
    // Stores the value and emits written(), also when it is the same text.
    void set(const QString& value);

signals:
    void written(const QString& value);

private:
    QString value_;
};

class ObservableBool : public QObject {
    Q_OBJECT
public:
    explicit ObservableBool(bool initial = false, QObject* parent = nullptr);

    bool get() const noexcept { return value_; }
    // Stores the value and emits written(), also when it is unchanged.
    void set(bool value);

signals:
    void written(bool value);

private:
    bool value_ = false;
};

// The label shows the value.
void bind_label(QLabel* label, ObservableText* value);
// The field shows the value; every edit of the field's text writes the value.
void bind_entry(QLineEdit* entry, ObservableText* value);
// The radio button is checked exactly when the value equals choice; checking
// it writes choice. With a value matching no button, every button is clear.
void bind_radio(QRadioButton* button, ObservableText* value, const QString& choice);
// The check box shows the flag; ticking or clearing it writes the flag.
void bind_check(QCheckBox* check, ObservableBool* value);
