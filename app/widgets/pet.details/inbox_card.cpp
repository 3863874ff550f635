#include "widgets/pet.details/inbox_card.h"

#include "l10n/app_strings.h"
#include "widgets/section_card.h"
#include "models/schema.h"
#include "toolkit/icons.h"
#include "toolkit/scroll_page.h"
#include "toolkit/snack_bar.h"
#include "toolkit/spawn.h"
#include "toolkit/theme.h"
#include "utils/maps_address.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcInbox, "kivo.inbox")

namespace {

constexpr QRgb brandGreen = 0xFF01675D;

QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble() || value.isBool())
        return value.toVariant().toString();
    return QString();
}

} // namespace

InboxItem::InboxItem(const RowMap &row, QWidget *parent)
    : QFrame(parent)
    , m_row(row)
    , m_location(textOf(row.value(db::column::type)) == u"location")
{
    const QJsonValue isRead = row.value(db::column::isRead);
    m_unread = !(isRead.isBool() && isRead.toBool());
    const QString messageId = textOf(row.value(db::column::msgId));
    qCDebug(lcInbox) << "Inbox item" << messageId << "is_read ->" << isRead;
    setObjectName(u"inboxItem"_s);
    setProperty("msgId", messageId);
    setProperty("unread", m_unread);
    setProperty("location", m_location);
    if (m_location) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    const QString text = textOf(row.value(db::column::text));
    QString subtitle = text;
    if (m_location) {
        subtitle = u"lat: "_s + textOf(row.value(db::column::lat)) + u", lng: "_s + textOf(row.value(db::column::lng));
        if (!text.isEmpty())
            subtitle += u'\n' + text;
    }
    m_title = new QLabel(this);
    m_title->setObjectName(u"inboxItemTitle"_s);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_text = new QLabel(subtitle, this);
    m_text->setObjectName(u"inboxItemText"_s);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setProperty("role", u"caption"_s);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_text);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->addLayout(texts, 1);
    if (m_location) {
        auto *icon = new QLabel(this);
        icon->setObjectName(u"mapIcon"_s);
        icon->setPixmap(toolkit::iconPixmap(u"map"_s, 24, QColor::fromRgba(toolkit::colors::primary),
                                            devicePixelRatioF()));
        layout->addWidget(icon, 0, Qt::AlignVCenter);
    }
    retranslate();
}

void InboxItem::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange)
        retranslate();
    QFrame::changeEvent(event);
}

void InboxItem::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_title->setText(m_location ? u"📍 "_s + strings.location() : u"💬 "_s + strings.message());
    // Texts start at the reading side whatever their own script.
    const Qt::Alignment side = Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
    m_title->setAlignment(side);
    m_text->setAlignment(side);
    if (m_location) {
        setToolTip(strings.location());
        setAccessibleName(m_title->text() + u' ' + m_text->text());
    }
}

void InboxItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_unread) {
        QColor tint = QColor::fromRgba(brandGreen);
        tint.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(box, toolkit::Theme::radiusMedium, toolkit::Theme::radiusMedium);
    }
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(toolkit::colors::primary), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, toolkit::Theme::radiusMedium, toolkit::Theme::radiusMedium);
    }
}

void InboxItem::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (m_location && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

void InboxItem::keyPressEvent(QKeyEvent *event)
{
    const bool activate = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
                          || event->key() == Qt::Key_Space;
    if (m_location && activate) {
        Q_EMIT tapped();
        return;
    }
    QFrame::keyPressEvent(event);
}

InboxCard::InboxCard(QString publicId, PetRepository repository, QWidget *parent)
    : QWidget(parent)
    , m_publicId(std::move(publicId))
    , m_repository(repository)
    , m_toDouble(&MapsAddress::toDouble)
{
    setObjectName(u"inboxCard"_s);
    m_openInMaps = [this](double latitude, double longitude) {
        return MapsAddress::openInMaps(this, latitude, longitude);
    };

    m_body = new QStackedWidget;
    m_body->setObjectName(u"inboxBody"_s);
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(u"noMessagesText"_s);
    m_empty->setWordWrap(true);
    m_list = new QWidget(m_body);
    m_list->setObjectName(u"inboxList"_s);
    m_items = new QVBoxLayout(m_list);
    m_items->setContentsMargins(0, 0, 0, 0);
    m_items->setSpacing(4);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_list);
    m_body->setCurrentWidget(m_empty);
    toolkit::fitStackToCurrentPage(m_body);

    m_card = new SectionCard({}, m_body, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    showRows();

    m_stream = m_repository.inboxStream(m_publicId, this);
    connect(m_stream, &RowListStream::data, this, [this](const QList<RowMap> &rows) {
        m_rows = rows;
        showRows();
    });
    // A failing stream reads like an empty inbox.
    connect(m_stream, &RowListStream::error, this, [this](const QString &message) {
        qCWarning(lcInbox) << "Inbox stream error ->" << message;
        m_rows.clear();
        showRows();
    });
}

void InboxCard::changeEvent(QEvent *event)
{
    // Items retranslate themselves: rebuilding them here would delete widgets that the sender of
    // this event may still be about to visit.
    if (event->type() == QEvent::LanguageChange && m_card)
        retranslate();
    QWidget::changeEvent(event);
}

void InboxCard::retranslate()
{
    const AppStrings strings = AppStrings::of(this);
    m_card->setTitle(u"🐾 "_s + strings.petIsOneStepCloser());
    m_empty->setText(strings.noMessagesYet());
}

void InboxCard::showRows()
{
    retranslate();
    while (QLayoutItem *item = m_items->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_rows.isEmpty()) {
        m_body->setCurrentWidget(m_empty);
        Q_EMIT redrawn();
        return;
    }
    for (const RowMap &row : std::as_const(m_rows)) {
        auto *item = new InboxItem(row, m_list);
        if (item->isLocation())
            connect(item, &InboxItem::tapped, this, [this, row] { toolkit::spawn(openPosition(row)); });
        m_items->addWidget(item);
    }
    m_body->setCurrentWidget(m_list);
    Q_EMIT redrawn();
}

QCoro::Task<> InboxCard::openPosition(RowMap row)
{
    const QString messageId = textOf(row.value(db::column::msgId));
    if (m_opening.contains(messageId))
        co_return;   // a second click while the first is handled
    QPointer self(this);
    const std::optional<double> latitude = m_toDouble(row.value(db::column::lat));
    const std::optional<double> longitude = m_toDouble(row.value(db::column::lng));
    if (!latitude || !longitude) {
        toolkit::SnackBar::show(this, AppStrings::of(this).invalidLocationData());
        Q_EMIT positionHandled(messageId);
        co_return;
    }
    m_opening.insert(messageId);
    qCDebug(lcInbox).noquote() << "Opening position of message" << messageId;
    try {
        co_await m_repository.markInboxAsRead(messageId);
    } catch (const std::exception &e) {
        // Not marked, not opened; the owner may try again.
        qCWarning(lcInbox) << "Mark read error ->" << e.what();
        if (self) {
            m_opening.remove(messageId);
            Q_EMIT positionHandled(messageId);
        }
        co_return;
    }
    if (!self)
        co_return;
    const OpenInMaps open = m_openInMaps;
    co_await open(*latitude, *longitude);
    if (!self)
        co_return;
    m_opening.remove(messageId);
    Q_EMIT positionHandled(messageId);
}
