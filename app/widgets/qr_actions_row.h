#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

// The actions of a pet's public QR profile: generate a code (when offered), scan a physical tag
// (always) and order a tag (when offered), as filled buttons in rows that wrap onto further lines.
class QrActionsRow : public QWidget
{
    Q_OBJECT
public:
    using Action = std::function<void()>;
    QrActionsRow(Action onGenerate, Action onScanTag, Action onOrder, QWidget *parent = nullptr);

    // "Order KiVo Tag" in the language of `context`, written here rather than in the catalogue.
    static QString orderLabel(const QObject *context);

    QPushButton *generateButton() const { return m_generate; }
    QPushButton *scanButton() const { return m_scan; }
    QPushButton *orderButton() const { return m_order; }

protected:
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void retranslate();

    QPushButton *m_generate = nullptr;
    QPushButton *m_scan = nullptr;
    QPushButton *m_order = nullptr;
};
