#pragma once

#include <QFrame>

class QLabel;
class QVBoxLayout;

// A titled block of a form: a white card with rounded corners and an outline, its title in
// bold and under it the content. The owner hands the content and keeps it up to date; the card
// only frames it. Children: "sectionTitle" (QLabel); the card itself is "sectionCard" unless the
// owner names it.
class SectionCard : public QFrame
{
    Q_OBJECT
public:
    explicit SectionCard(const QString &title = {}, QWidget *content = nullptr, QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    // The content under the title (nullptr while none is set).
    QWidget *content() const { return m_content; }
    // Replaces the content; the card takes ownership and deletes the previous one.
    void setContent(QWidget *content);

private:
    QLabel *m_title;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};
