#pragma once

#include <QWidget>

class QLabel;

namespace toolkit {
class Switch;
}

// A form row: an optional icon, a title and a switch at the trailing end. Clicking anywhere on
// the row flips the switch. The owner sets the shown value with setChecked() and hears only the
// user's flips through toggledByUser(). Children: "rowIcon", "rowTitle", "rowSwitch".
class SwitchRow : public QWidget
{
    Q_OBJECT
public:
    explicit SwitchRow(const QString &iconName = {}, QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    bool isChecked() const;
    void setChecked(bool checked);   // reports nothing
    toolkit::Switch *switchButton() const { return m_switch; }

Q_SIGNALS:
    void toggledByUser(bool checked);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_title;
    toolkit::Switch *m_switch;
};
