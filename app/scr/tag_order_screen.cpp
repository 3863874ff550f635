/*
 * The screen lets the user pick one tag model and opens a chat link that carries the choice. Each
 * card turns mouse and keyboard input into a tapped or a details signal. The screen answers the
 * first by marking that card and clearing the others, the second by opening the model's page. The
 * id of the selected model and the running-order flag together decide whether the order button is
 * enabled. A click on it starts a coroutine that checks the pet's id, builds the link, waits for
 * the launcher and shows a message if that did not work.
 */
#include "scr/tag_order_screen.h"
#include "routes.h"

#include "kivo/build_settings.h"
#include "l10n/app_strings.h"
#include "l10n/follow_language.h"
#include "app_context.h"
#include "services/platform_facilities.h"
#include "toolkit/accessibility.h"
#include "toolkit/busy_button.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/scroll_page.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"
#include "widgets/top_bar.h"
#include "widgets/asset_picture.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcTagOrder, "kivo.tags.order")

// One model of the grid: its selection mark, picture, name and a "View Details" button. A tap
// anywhere but the button (or Space/Enter with focus) selects it.
class TagModelCard : public QFrame
{
    Q_OBJECT
public:
    // Names stay empty here, because the card does not know the language: the screen fills them
    // through setTexts. The card keeps its own copy of the model, so the reference that model()
    // returns is valid as long as the card lives.
    TagModelCard(const TagModel &model, QWidget *parent)
        : QFrame(parent), m_model(model)
    {
        setObjectName(u"tagModelCard_"_s + model.id);
        setProperty("role", u"card"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // One model is chosen among the cards: read as radio buttons with their checked state.
        toolkit::setAccessibleRole(this, QAccessible::RadioButton);
        m_mark = new QLabel(this);
        m_mark->setObjectName(u"selectionMark"_s);
        auto *picture = new AssetPicture(model.imageAsset, this);
        picture->setMinimumHeight(120);
        m_name = new QLabel(this);
        m_name->setObjectName(u"modelName"_s);
        m_name->setAlignment(Qt::AlignCenter);
        m_name->setWordWrap(true);
        QFont nameFont = m_name->font();
        nameFont.setBold(true);
        m_name->setFont(nameFont);
        m_details = new QPushButton(this);
        m_details->setObjectName(u"viewDetailsButton"_s);
        m_details->setProperty("role", u"text"_s);
        m_details->setCursor(Qt::PointingHandCursor);
        connect(m_details, &QPushButton::clicked, this, &TagModelCard::detailsRequested);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 6);
        layout->setSpacing(6);
        layout->addWidget(m_mark, 0, Qt::AlignTrailing);
        layout->addWidget(picture, 1);
        layout->addWidget(m_name);
        layout->addWidget(m_details, 0, Qt::AlignHCenter);
        // Draws the empty mark for the first time, so it must follow the creation of m_mark. The
        // "selected" property is still unset and reads as false, hence no accessibility event goes
        // out during construction.
        setSelected(false);
    }

    const TagModel &model() const { return m_model; }
    void setTexts(const QString &name, const QString &details)
    {
        m_name->setText(name);
        m_details->setText(details);
        setAccessibleName(name);
        // Two "View details" buttons side by side: each says whose details it opens.
        m_details->setAccessibleName(details + u": "_s + name);
    }
    // Safe to repeat with the same value: the mark and style are refreshed, but assistive tools
    // are told only when the value really changes. The screen relies on this, since one choice
    // calls it on all cards.
    void setSelected(bool selected)
    {
        m_mark->setPixmap(toolkit::iconPixmap(selected ? u"check_circle"_s : u"radio_button_unchecked"_s, 24,
                                              QColor::fromRgba(selected ? toolkit::colors::primary
                                                                        : toolkit::colors::outline),
                                              devicePixelRatioF()));
        const bool changed = property("selected").toBool() != selected;
        setProperty("selected", selected);
        // Style sheet rules that depend on a dynamic property are not evaluated again when the
        // property changes. Taking the style off and putting it back makes the new "selected"
        // value take effect.
        style()->unpolish(this);
        style()->polish(this);
        if (changed && QAccessible::isActive()) {
            // In a state change event the flags name which states changed, not their new values.
            // That is why both are true on deselection as well.
            QAccessible::State state;
            state.checked = true;
            state.selected = true;
            QAccessibleStateChangeEvent event(this, state);
            QAccessible::updateAccessibility(&event);
        }
    }

Q_SIGNALS:
    void tapped();
    void detailsRequested();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the widget that got the press, even when the pointer has left
        // it. The rect test therefore lets the user cancel by dragging off the card. A left press
        // on the details button is taken by the button and does not arrive here.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            Q_EMIT tapped();
        QFrame::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            Q_EMIT tapped();
            return;
        }
        // Arrows move the choice along the cards, as in any group of radio buttons (in reading
        // order: Right goes back in a right-to-left layout).
        int step = 0;
        if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Right)
            step = 1;
        else if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Left)
            step = -1;
        if (step != 0 && event->modifiers() == Qt::NoModifier) {
            if (isRightToLeft() && (event->key() == Qt::Key_Right || event->key() == Qt::Key_Left))
                step = -step;
            // The neighbours come from the parent's direct children, which are listed in creation
            // order, the same order in which the screen fills the grid. Giving the cards another
            // parent, or creating them in another order, would change where the arrows lead.
            const QList<TagModelCard *> cards = parentWidget()->findChildren<TagModelCard *>(Qt::FindDirectChildrenOnly);
            // There is no wrap-around. With two cards, Right on the first in a left-to-right
            // layout gives 0 + 1 = 1 and selects the second; Right again gives 2, which is out of
            // range, and the choice stays. In a right-to-left layout Left does the same, as its
            // step of -1 is turned into 1.
            const qsizetype next = cards.indexOf(this) + step;
            if (next >= 0 && next < cards.size()) {
                cards[next]->setFocus(Qt::TabFocusReason);
                Q_EMIT cards[next]->tapped();
            }
            // The key counts as handled even at either end of the row. Passed on to the base class
            // it would be ignored there and travel up to the parent widgets, where a scroll area
            // would scroll.
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    TagModel m_model;
    QLabel *m_mark;
    QLabel *m_name;
    QPushButton *m_details;
};

// The list is built on the first call and lives until the program ends, so references into it stay
// valid. Each id serves as a key in three places: the card's object name, the order link and the
// choice of page in openModelDetails. A new entry needs a branch there too, or its details button
// does nothing.
const QList<TagModel> &TagOrderScreen::models()
{
    static const QList<TagModel> list = {
        // The products' own names, the same on their pages and in every language.
        {u"varo430"_s, u"Varo 430"_s, u"Varo 430"_s, u"Varo 430"_s, u"assets/images/kivo_tag_front.png"_s},
        {u"varo_gold"_s, u"Varo Gold 430"_s, u"Varo Gold 430"_s, u"Varo Gold 430"_s, u"assets/images/face-gold.png"_s},
    };
    return list;
}

QUrl TagOrderScreen::orderLink(const QString &modelId, const QString &publicId)
{
    QUrl link(QString::fromUtf8(kivo::settings::orderChatLink));
    const QString start = u"order_"_s + modelId + u'_' + publicId;
    // Everything but the unreserved characters is percent-encoded, so a space, "&" or "+" in the
    // id cannot change what the chat reads.
    link.setQuery(u"start="_s + QString::fromLatin1(QUrl::toPercentEncoding(start)), QUrl::StrictMode);
    return link;
}

TagOrderScreen::TagOrderScreen(const QString &petPublicId, QWidget *parent)
    : QWidget(parent), m_petPublicId(petPublicId)
{
    setObjectName(u"tagOrderScreen"_s);
    auto *topBar = new TopBar(this);
    m_title = topBar->titleLabel();

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(toolkit::Theme::spacing, toolkit::Theme::spacing, toolkit::Theme::spacing,
                               toolkit::Theme::spacing);
    column->setSpacing(toolkit::Theme::spacingSmall);

    auto *noticeBox = new QFrame(content);
    noticeBox->setObjectName(u"orderNotice"_s);
    noticeBox->setProperty("role", u"notice"_s);
    auto *noticeIcon = new QLabel(noticeBox);
    noticeIcon->setPixmap(toolkit::iconPixmap(u"info"_s, 22, QColor::fromRgba(toolkit::colors::onSecondaryContainer),
                                              devicePixelRatioF()));
    m_notice = new QLabel(noticeBox);
    m_notice->setObjectName(u"noticeText"_s);
    m_notice->setWordWrap(true);
    auto *noticeLayout = new QHBoxLayout(noticeBox);
    noticeLayout->setContentsMargins(12, 10, 12, 10);
    noticeLayout->setSpacing(10);
    noticeLayout->addWidget(noticeIcon, 0, Qt::AlignTop);
    noticeLayout->addWidget(m_notice, 1);
    column->addWidget(noticeBox);
    column->addSpacing(toolkit::Theme::spacingSmall);

    m_heading = new QLabel(content);
    m_heading->setObjectName(u"headingText"_s);
    m_heading->setProperty("role", u"subtitle"_s);
    m_heading->setAlignment(Qt::AlignCenter);
    m_heading->setWordWrap(true);
    column->addWidget(m_heading);
    m_oneTagLine = new QLabel(content);
    m_oneTagLine->setObjectName(u"oneTagText"_s);
    m_oneTagLine->setProperty("role", u"caption"_s);
    m_oneTagLine->setAlignment(Qt::AlignCenter);
    m_oneTagLine->setWordWrap(true);
    column->addWidget(m_oneTagLine);
    column->addSpacing(toolkit::Theme::spacingSmall);

    auto *grid = new QGridLayout;
    grid->setSpacing(12);
    // Cards fill the grid row by row, two to a row: index 0 goes to row 0, column 0, index 1 to
    // row 0, column 1, and an index 2 would start row 1.
    for (int i = 0; i < models().size(); ++i) {
        auto *card = new TagModelCard(models().at(i), content);
        card->setMinimumHeight(240);
        grid->addWidget(card, i / 2, i % 2);
        const QString id = card->model().id;
        connect(card, &TagModelCard::tapped, this, [this, id] { select(id); });
        connect(card, &TagModelCard::detailsRequested, this, [this, card] { openModelDetails(card->model()); });
        m_cards << card;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    column->addStretch();

    m_orderButton = new toolkit::BusyButton({}, this);
    m_orderButton->setObjectName(u"orderButton"_s);
    m_orderButton->setProperty("role", u"primary"_s);
    m_orderButton->setIcon(toolkit::icon(u"send"_s, Qt::white));
    m_orderButton->setCursor(Qt::PointingHandCursor);
    // Nothing is selected at the start; select() enables the button.
    m_orderButton->setEnabled(false);
    connect(m_orderButton, &QPushButton::clicked, this, [this] { toolkit::spawn(orderViaTelegram()); });
    auto *footerRow = new QWidget;
    auto *footer = new QHBoxLayout(footerRow);
    footer->setContentsMargins(toolkit::Theme::spacing, toolkit::Theme::spacingSmall, toolkit::Theme::spacing,
                               toolkit::Theme::spacing);
    footer->addWidget(m_orderButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    // Only the content scrolls and takes the spare height. The footer is a separate row below it,
    // so the order button stays in view however long the content is.
    layout->addWidget(toolkit::verticalScroll(content), 1);
    layout->addWidget(toolkit::readableColumn(footerRow));
    // Must come after all labels, cards and the button exist, because it writes to each of them.
    // This first call supplies the initial texts and layout direction.
    retranslate();
    followLanguage(this, [this] { retranslate(); });
}

QString TagOrderScreen::text(const QString &fa, const QString &en, const QString &tr) const
{
    return AppStrings::pick(this, fa, en, tr);
}

QString TagOrderScreen::modelName(const TagModel &model) const
{
    return text(model.nameFa, model.nameEn, model.nameTr);
}

// Opens the page without touching the selection, so looking at one model's details leaves another
// one chosen. An id without a page, or a screen outside a navigator, ends quietly.
void TagOrderScreen::openModelDetails(const TagModel &model)
{
    QString route;
    if (model.id == u"varo430"_s)
        route = routes::varo430;
    else if (model.id == u"varo_gold"_s)
        route = routes::varoGold430;
    else
        return;
    if (toolkit::Navigator *navigator = toolkit::Navigator::of(this))
        navigator->pushNamed(route);
}

void TagOrderScreen::select(const QString &modelId)
{
    m_selectedModelId = modelId;
    for (TagModelCard *card : std::as_const(m_cards))
        card->setSelected(card->model().id == modelId);
    // Another card can be chosen while a launch is still pending. The button then stays disabled,
    // and the running order keeps the model it started with, because its link is already built.
    m_orderButton->setEnabled(!m_selectedModelId.isEmpty() && !m_ordering);
}

void TagOrderScreen::setOrdering(bool ordering)
{
    if (m_ordering == ordering)
        return;
    m_ordering = ordering;
    m_orderButton->setBusy(ordering);
    m_orderButton->setEnabled(!ordering && !m_selectedModelId.isEmpty());
    Q_EMIT orderingChanged(ordering);
}

QCoro::Task<> TagOrderScreen::orderViaTelegram()
{
    // Checked again here although the button is disabled in both cases, so the coroutine does not
    // depend on the button's state to prevent an empty or a second order.
    if (m_selectedModelId.isEmpty() || m_ordering)
        co_return;
    // An id made only of spaces counts as missing. This exit comes before the ordering flag is
    // set, so the button remains usable after the message.
    const QString publicId = m_petPublicId.trimmed();
    if (publicId.isEmpty()) {
        toolkit::SnackBar::show(this, text(u"شناسه حیوان معتبر نیست. لطفاً دوباره وارد حساب خود شوید."_s,
                                           u"Pet ID is missing. Please try again."_s,
                                           u"Evcil hayvan kimliği eksik. Lütfen tekrar deneyin."_s));
        co_return;
    }
    const QUrl link = orderLink(m_selectedModelId, publicId);
    // The screen may be closed and destroyed while the launcher is awaited. The guarded pointer
    // turns null in that case, and the coroutine leaves before touching a member.
    QPointer self(this);
    // Set before the first suspension, so a second click that arrives during the wait finds the
    // flag and returns.
    setOrdering(true);
    bool opened = false;
    // Kept apart from "opened" to tell two outcomes from each other: an exception reports a
    // connection error, a plain false reports that the chat could not be opened. Success shows no
    // message.
    bool failed = false;
    try {
        opened = co_await platform::UrlLauncher::instance().launch(link);
    } catch (const std::exception &e) {
        qCWarning(lcTagOrder) << "Telegram launch error ->" << e.what();
        failed = true;
    }
    if (!self)
        co_return;
    setOrdering(false);
    if (failed)
        toolkit::SnackBar::show(this, text(u"خطا در اتصال به تلگرام."_s, u"Telegram connection error."_s,
                                           u"Telegram bağlantı hatası."_s));
    else if (!opened)
        toolkit::SnackBar::show(this, text(u"باز کردن تلگرام ممکن نشد."_s, u"Could not open Telegram."_s,
                                           u"Telegram açılamadı."_s));
}



void TagOrderScreen::retranslate()
{
    // Child widgets without a direction of their own inherit this one. It mirrors the layouts and
    // also decides which way Left and Right move in the cards' key handling.
    setLayoutDirection(AppStrings::of(this).langCode() == u"fa"_s ? Qt::RightToLeft : Qt::LeftToRight);
    m_title->setText(text(u"پلاک‌های KiVo"_s, u"KiVo Tags"_s, u"KiVo Künyeleri"_s));
    m_notice->setText(text(u"سفارش در حال حاضر فقط در ایران امکان‌پذیر است."_s,
                           u"Ordering is currently available only in Iran."_s,
                           u"Sipariş şu anda yalnızca İran'da verilebilir."_s));
    m_heading->setText(text(u"مدل پلاک دلخواه خود را انتخاب کنید"_s, u"Choose your preferred tag model"_s,
                            u"Tercih ettiğiniz künye modelini seçin"_s));
    m_oneTagLine->setText(text(u"برای هر حیوان یک پلاک ثبت می‌شود."_s, u"One tag is registered for each pet."_s,
                               u"Her evcil hayvan için bir künye kaydedilir."_s));
    const QString details = text(u"مشاهده جزئیات"_s, u"View Details"_s, u"Ayrıntıları Gör"_s);
    // Only the texts change, so the selected card stays selected across a language switch.
    for (TagModelCard *card : std::as_const(m_cards))
        card->setTexts(modelName(card->model()), details);
    m_orderButton->setLabel(text(u"سفارش از طریق تلگرام"_s, u"Order via Telegram"_s, u"Telegram ile Sipariş Ver"_s));
}

#include "tag_order_screen.moc"
