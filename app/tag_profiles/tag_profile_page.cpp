/*
 * Builds the page's widgets once in the constructor and keeps pointers to the labels whose words
 * depend on the language. retranslate() then writes those words, first at the end of construction
 * and again through followLanguage(), so a language change rebuilds nothing. Texts that stay the
 * same in each language carry a "fixedText" property, which links the row helper in the
 * constructor to the direction handling in retranslate(). Row labels and their translations are
 * paired by position, so both lists have to keep the same order.
 */
#include "tag_profiles/tag_profile_page.h"

#include "l10n/app_strings.h"
#include "l10n/follow_language.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/scroll_page.h"
#include "toolkit/theme.h"
#include "widgets/top_bar.h"
#include "widgets/asset_picture.h"

#include <QEvent>
#include <QScrollArea>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int pictureHeight = 155;

// A captioned picture in a panel of fixed height.
QFrame *imageCard(const QString &asset, QLabel **caption, QWidget *parent)
{
    // The caption label is handed back empty through `caption`, since its words depend on the
    // language and are written later by retranslate().
    auto *card = new QFrame(parent);
    card->setProperty("role", u"card"_s);
    auto *picture = new AssetPicture(asset, card);
    picture->setFixedHeight(pictureHeight);
    picture->setMinimumWidth(60);
    auto *label = new QLabel(card);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(picture);
    layout->addWidget(label);
    *caption = label;
    return card;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("role", u"divider"_s);
    line->setFixedHeight(1);
    return line;
}

} // namespace

TagProfilePage::TagProfilePage(const Model &model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    auto *topBar = new TopBar(this);
    m_title = topBar->titleLabel();

    // Has no parent yet; it goes to verticalScroll() at the end, once the column is filled.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(toolkit::Theme::spacing, toolkit::Theme::spacing, toolkit::Theme::spacing,
                               toolkit::Theme::spacing);
    column->setSpacing(toolkit::Theme::spacing);

    m_heading = new QLabel(content);
    m_heading->setObjectName(u"specHeading"_s);
    m_heading->setProperty("role", u"subtitle"_s);
    m_heading->setAlignment(Qt::AlignCenter);
    column->addWidget(m_heading);

    auto *pictures = new QHBoxLayout;
    pictures->setSpacing(12);
    // The equal stretch of 1 gives both cards the same share of the width. These calls also set
    // the two caption pointers, so the object names below have to come after them.
    pictures->addWidget(imageCard(model.frontAsset, &m_frontCaption, content), 1);
    pictures->addWidget(imageCard(model.backAsset, &m_backCaption, content), 1);
    m_frontCaption->setObjectName(u"frontCaption"_s);
    m_backCaption->setObjectName(u"backCaption"_s);
    column->addLayout(pictures);

    auto *detailsBox = new QFrame(content);
    detailsBox->setObjectName(u"productDetails"_s);
    detailsBox->setProperty("role", u"card"_s);
    auto *details = new QVBoxLayout(detailsBox);
    details->setContentsMargins(14, 12, 14, 12);
    details->setSpacing(8);
    m_detailsTitle = new QLabel(detailsBox);
    QFont bold = m_detailsTitle->font();
    bold.setBold(true);
    m_detailsTitle->setFont(bold);
    details->addWidget(m_detailsTitle);

    // Label at the start side, value at the end side. Values that stay as written (sizes, the
    // model's name) keep a left-to-right reading inside a right-to-left page.
    const auto addRow = [&](const QString &objectName, QLabel **valueOut, const QString &fixedValue) {
        details->addWidget(divider(detailsBox));
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(detailsBox);
        label->setObjectName(objectName + u"Label"_s);
        auto *value = new QLabel(fixedValue, detailsBox);
        value->setObjectName(objectName + u"Value"_s);
        value->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        value->setWordWrap(true);
        // Material and quantity pass an empty text, so they stay unmarked and get their words from
        // retranslate() through `valueOut`.
        if (!fixedValue.isEmpty())
            value->setProperty("fixedText", true);
        row->addWidget(label);
        row->addWidget(value, 1);
        details->addLayout(row);
        // The position in this list decides which translation the label gets, so rows are added in
        // the order of `labels` in retranslate().
        m_specLabels << label;
        if (valueOut)
            *valueOut = value;
    };
    addRow(u"model"_s, nullptr, model.modelValue);
    addRow(u"material"_s, &m_materialValue, {});
    addRow(u"size"_s, nullptr, u"29 × 33 mm"_s);
    addRow(u"thickness"_s, nullptr, u"0.7 mm"_s);
    addRow(u"quantity"_s, &m_quantityValue, {});
    column->addWidget(detailsBox);

    m_closingLine = new QLabel(content);
    m_closingLine->setObjectName(u"closingLine"_s);
    m_closingLine->setAlignment(Qt::AlignCenter);
    m_closingLine->setWordWrap(true);
    column->addWidget(m_closingLine);

    m_backButton = new QPushButton(content);
    m_backButton->setObjectName(u"backToSelectionButton"_s);
    m_backButton->setProperty("role", u"primary"_s);
    m_backButton->setCursor(Qt::PointingHandCursor);
    connect(m_backButton, &QPushButton::clicked, this, [this] {
        // Looked up at the click, so a page shown outside a navigator simply does nothing.
        if (toolkit::Navigator *navigator = toolkit::Navigator::of(this))
            navigator->pop();
    });
    column->addWidget(m_backButton);
    column->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(toolkit::verticalScroll(content), 1);
    // Written once, outside retranslate(), because the title is the same in each language.
    m_title->setText(model.title);
    // Comes after all the widgets exist, since retranslate() uses the label pointers without
    // checking them.
    retranslate();
    followLanguage(this, [this] { retranslate(); });
}

QString TagProfilePage::text(const QString &fa, const QString &en, const QString &tr) const
{
    return AppStrings::pick(this, fa, en, tr);
}



void TagProfilePage::retranslate()
{
    const bool rightToLeft = AppStrings::of(this).langCode() == u"fa"_s;
    setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // Fixed values read left to right; they still sit at the row's end side.
    const auto fixedValues = findChildren<QLabel *>();
    for (QLabel *value : fixedValues) {
        if (!value->property("fixedText").toBool())
            continue;
        value->setLayoutDirection(Qt::LeftToRight);
        // AlignAbsolute keeps Qt from mirroring the side chosen here. In Persian the row ends at
        // the left, so "0.7 mm" sits against the left edge while its characters still run left to
        // right.
        value->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter | (rightToLeft ? Qt::AlignLeft : Qt::AlignRight));
    }
    m_heading->setText(text(u"مشخصات پلاک"_s, u"Tag Specifications"_s, u"Künye Özellikleri"_s));
    m_frontCaption->setText(text(u"روی پلاک"_s, u"Front Side"_s, u"Ön Yüz"_s));
    m_backCaption->setText(text(u"پشت پلاک"_s, u"Back Side"_s, u"Arka Yüz"_s));
    m_detailsTitle->setText(text(u"جزئیات محصول"_s, u"Product Details"_s, u"Ürün Ayrıntıları"_s));
    const QStringList labels = {
        text(u"مدل"_s, u"Model"_s, u"Model"_s),
        text(u"جنس"_s, u"Material"_s, u"Malzeme"_s),
        text(u"اندازه"_s, u"Size"_s, u"Boyut"_s),
        text(u"ضخامت"_s, u"Thickness"_s, u"Kalınlık"_s),
        text(u"تعداد"_s, u"Quantity"_s, u"Adet"_s),
    };
    // Runs over the rows, not the texts: a sixth addRow() needs a sixth entry in `labels`, or
    // at(5) would be out of range.
    for (int i = 0; i < m_specLabels.size(); ++i)
        m_specLabels.at(i)->setText(labels.at(i));
    m_materialValue->setText(text(u"استیل ضدزنگ ۴۳۰"_s, u"430 Stainless Steel"_s, u"430 Paslanmaz Çelik"_s));
    m_quantityValue->setText(text(u"یک پلاک برای هر حیوان"_s, u"One tag per pet"_s, u"Her evcil hayvana bir künye"_s));
    m_closingLine->setText(text(u"حیوان شما یک قدم به شما نزدیک‌تر است."_s, u"Your Pet Is One Step Closer to You."_s,
                                u"Evcil Hayvanınız Size Bir Adım Daha Yakın."_s));
    m_backButton->setText(text(u"بازگشت به انتخاب پلاک"_s, u"Back to Tag Selection"_s, u"Künye Seçimine Dön"_s));
    // The arrow points to the side where reading starts: right in Persian, left in English and
    // Turkish.
    m_backButton->setIcon(toolkit::icon(rightToLeft ? u"arrow_forward"_s : u"arrow_back"_s, Qt::white));
}
