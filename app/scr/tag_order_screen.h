#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;
class TagModelCard;
namespace toolkit {
class BusyButton;
}

// One orderable physical tag model.
struct TagModel
{
    QString id;
    QString nameFa;
    QString nameEn;
    QString nameTr;
    QString imageAsset;
};

// Choosing a physical tag model for a pet and handing the order to the maker's Telegram chat,
// with the model and the pet's public id in the chat's start parameter. Its texts are written
// here in the three languages, not taken from the catalogue. Opened by the pet details screen
// with the pet's public id; the "/tagOrderScreen" route opens it without one.
class TagOrderScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TagOrderScreen(const QString &petPublicId = {}, QWidget *parent = nullptr);

    // The two models, in the order shown.
    static const QList<TagModel> &models();
    // The ordering chat link with start=order_<model>_<public id>, the value encoded as a query.
    static QUrl orderLink(const QString &modelId, const QString &publicId);

    QString petPublicId() const { return m_petPublicId; }
    QString selectedModelId() const { return m_selectedModelId; }
    bool isOrdering() const { return m_ordering; }

Q_SIGNALS:
    void orderingChanged(bool ordering);

protected:

private:
    QString text(const QString &fa, const QString &en, const QString &tr) const;
    QString modelName(const TagModel &model) const;
    void openModelDetails(const TagModel &model);
    void select(const QString &modelId);
    QCoro::Task<> orderViaTelegram();
    void setOrdering(bool ordering);
    void retranslate();

    QString m_petPublicId;
    QString m_selectedModelId;
    bool m_ordering = false;
    QLabel *m_title = nullptr;
    QLabel *m_notice = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_oneTagLine = nullptr;
    QList<TagModelCard *> m_cards;
    toolkit::BusyButton *m_orderButton = nullptr;
};
