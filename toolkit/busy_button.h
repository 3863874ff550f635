#pragma once

#include <QPushButton>

namespace toolkit {

class BusyIndicator;

// A push button that, while busy, is disabled and shows a small spinner in place of its label.
// The label is kept and comes back when the work ends.
class BusyButton : public QPushButton
{
    Q_OBJECT
public:
    explicit BusyButton(const QString &text = {}, QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    void setLabel(const QString &text);
    QString label() const { return m_label; }
    BusyIndicator *indicator() const { return m_indicator; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    BusyIndicator *m_indicator;
    QString m_label;
    bool m_busy = false;
};

} // namespace toolkit
