#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;

// A labelled drop-down with an outlined, rounded border. Its options are `values` in order, each
// shown by the label at the same position. It shows the owner's value when that is one of the
// values, otherwise the first option; the owner's value is not changed until the user chooses.
// A choice of the user is reported by selected(value); the owner then sets the value it keeps.
// Not editable, it cannot be opened and is shaded light grey, its value still readable.
// Children: "fieldLabel" (QLabel) and "dropdownBox" (QComboBox); focus goes to the box.
class AppDropdown : public QWidget
{
    Q_OBJECT
public:
    explicit AppDropdown(const QString &label = {}, QWidget *parent = nullptr);

    QString label() const;
    void setLabel(const QString &label);

    // `labels` must be as long as `values`; missing labels show the value itself.
    void setOptions(const QStringList &values, const QStringList &labels);
    QStringList values() const { return m_values; }
    // Relabels the options in place (a language change), keeping the shown value.
    void setLabels(const QStringList &labels);

    void setValue(const QString &value);
    // The value shown: the owner's when it is an option, otherwise the first option.
    QString value() const;

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);

    QComboBox *box() const { return m_box; }

Q_SIGNALS:
    // The user chose an option (never for an empty value, never for setValue()).
    void selected(const QString &value);

private:
    void showValue();

    QLabel *m_label;
    QComboBox *m_box;
    QStringList m_values;
    QString m_value;
    bool m_editable = true;
    bool m_updating = false;
};
