#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The product page of one physical tag model: front and back pictures, five product
// details, and a way back to the model selection. Read-only; its texts are written here in the
// three languages, except the model's title and name, which are English in every language.
class TagProfilePage : public QWidget
{
    Q_OBJECT
public:
    struct Model
    {
        QString title;        // top bar
        QString modelValue;   // the "Model" row
        QString frontAsset;
        QString backAsset;
    };
    TagProfilePage(const Model &model, QWidget *parent = nullptr);

protected:

private:
    QString text(const QString &fa, const QString &en, const QString &tr) const;
    void retranslate();

    Model m_model;
    QLabel *m_title = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_frontCaption = nullptr;
    QLabel *m_backCaption = nullptr;
    QLabel *m_detailsTitle = nullptr;
    QList<QLabel *> m_specLabels;    // in row order
    QLabel *m_materialValue = nullptr;
    QLabel *m_quantityValue = nullptr;
    QLabel *m_closingLine = nullptr;
    QPushButton *m_backButton = nullptr;
};
