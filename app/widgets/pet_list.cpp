#include "widgets/pet_list.h"

#include "models/pet.h"
#include "models/schema.h"
#include "toolkit/scroll_page.h"
#include "widgets/pet_card.h"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <ranges>

namespace {

constexpr int cardGap = 12;
// What a row counts as before any card has been measured at this width.
constexpr int firstGuess = 80;

} // namespace

PetList::PetList()
{
    setObjectName(QStringLiteral("petListColumn"));
    // A readable, centred column in a wide window.
    m_area = toolkit::verticalScroll(this);
    m_area->setObjectName(QStringLiteral("petList"));
    m_area->viewport()->installEventFilter(this);
    connect(m_area->verticalScrollBar(), &QScrollBar::valueChanged, this, &PetList::placeCards);
    // A card that takes the focus comes into view, whether Tab came from inside the list or from
    // the top bar, or the focus was given back on return from another screen; its neighbours
    // get cards for the next Tab.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (!now || !isAncestorOf(now))
            return;
        m_area->ensureWidgetVisible(now);
        placeCards();
    });
}

PetList::~PetList() = default;

void PetList::setPets(const QList<QJsonObject> &pets)
{
    m_rows.clear();
    m_rows.reserve(pets.size());
    m_rowOf.clear();
    m_rowOf.reserve(pets.size());
    for (const QJsonObject &pet : pets) {
        Row row;
        row.pet = pet;
        row.petId = pet.value(db::column::petId).toVariant().toString();
        row.lost = Pet::fromRow(pet).lost;
        m_rowOf.insert(row.petId, int(m_rows.size()));
        m_rows.push_back(std::move(row));
    }
    // A pet still listed keeps its card (and with it the keyboard focus); the others' cards
    // are reused for the rows that need one.
    QMap<int, PetCard *> kept;
    for (PetCard *card : std::as_const(m_cards)) {
        const int row = m_rowOf.value(card->petId(), -1);
        if (row >= 0 && !kept.contains(row)) {
            bind(card, row);
            kept.insert(row, card);
        } else {
            m_spare.append(card);
        }
    }
    m_cards = kept;
    m_estimate = 0;
    m_topsDirty = true;
    placeCards();
}

std::optional<bool> PetList::isLost(const QString &petId) const
{
    const int row = m_rowOf.value(petId, -1);
    if (row < 0)
        return std::nullopt;
    return m_rows[size_t(row)].lost;
}

void PetList::setReminderPets(const QSet<QString> &petIds)
{
    m_reminderPets = petIds;
    for (PetCard *card : std::as_const(m_cards)) {
        card->setReminderDotVisible(m_reminderPets.contains(card->petId()));
        card->setReminderDotOpacity(m_dotOpacity);
    }
}

void PetList::setReminderDotOpacity(qreal opacity)
{
    m_dotOpacity = opacity;
    for (PetCard *card : std::as_const(m_cards)) {
        if (card->hasReminderDot())
            card->setReminderDotOpacity(opacity);
    }
}

bool PetList::reminderDotInView() const
{
    return std::any_of(m_cards.cbegin(), m_cards.cend(), [](PetCard *card) {
        return card->hasReminderDot() && card->isVisible() && !card->visibleRegion().isEmpty();
    });
}

void PetList::setUnreadCounts(std::function<int(const QString &)> unreadOf)
{
    m_unreadOf = std::move(unreadOf);
    refreshUnreadCounts();
}

void PetList::refreshUnreadCounts()
{
    for (PetCard *card : std::as_const(m_cards))
        card->setUnreadCount(m_unreadOf ? m_unreadOf(card->petId()) : 0);
    // A badge takes room from the name, which may wrap to one more line.
    placeCards();
}

void PetList::setTabNeighbours(QWidget *before, QWidget *after)
{
    m_tabBefore = before;
    m_tabAfter = after;
    m_chained.clear();
    chainTabOrder();
}

void PetList::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::LanguageChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // Other texts, other heights; the cards retranslate themselves in the same round of
        // events, so they are measured once it is over.
        forgetHeights();
        schedulePlacing();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void PetList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

bool PetList::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport grows or shrinks: more or fewer rows in view.
    if (watched == m_area->viewport() && event->type() == QEvent::Resize)
        schedulePlacing();
    return QWidget::eventFilter(watched, event);
}

void PetList::schedulePlacing()
{
    if (m_placingQueued)
        return;
    m_placingQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_placingQueued = false;
        placeCards();
    }, Qt::QueuedConnection);
}

void PetList::forgetHeights()
{
    for (Row &row : m_rows)
        row.height = -1;
    m_estimate = 0;
    m_topsDirty = true;
}

int PetList::cardWidth() const
{
    const QMargins margins = contentsMargins();
    return std::max(1, width() - margins.left() - margins.right());
}

int PetList::heightOf(int row) const
{
    const int measured = m_rows[size_t(row)].height;
    if (measured >= 0)
        return measured;
    return m_estimate > 0 ? m_estimate : firstGuess;
}

void PetList::computeTops()
{
    const QMargins margins = contentsMargins();
    m_tops.resize(m_rows.size());
    int y = margins.top();
    for (size_t row = 0; row < m_rows.size(); ++row) {
        m_tops[row] = y;
        y += heightOf(int(row)) + cardGap;
    }
    m_total = m_rows.empty() ? 0 : y - cardGap + margins.bottom();
    m_topsDirty = false;
}

QList<int> PetList::rowsWanted() const
{
    const int rows = int(m_rows.size());
    if (rows == 0)
        return {};
    // The part of this column the viewport shows.
    QWidget *viewport = m_area->viewport();
    const int top = -mapTo(viewport, QPoint(0, 0)).y();
    const int bottom = top + viewport->height();
    // The first row reaching below the top; the last row starting above the bottom.
    const auto all = std::views::iota(0, rows);
    const int first = *std::ranges::partition_point(all, [&](int row) { return m_tops[size_t(row)] + heightOf(row) <= top; });
    const int last = *std::ranges::partition_point(all, [&](int row) { return m_tops[size_t(row)] < bottom; }) - 1;

    QList<int> wanted;
    // One more at each end: Tab and Shift+Tab find the next card already made.
    for (int row = std::max(0, first - 1); row <= std::min(rows - 1, last + 1); ++row)
        wanted.append(row);
    wanted.append(0);
    wanted.append(rows - 1);
    const QWidget *focus = QApplication::focusWidget();
    for (auto it = m_cards.cbegin(); focus && it != m_cards.cend(); ++it) {
        if (it.value() == focus || it.value()->isAncestorOf(focus)) {
            for (int row = std::max(0, it.key() - 1); row <= std::min(rows - 1, it.key() + 1); ++row)
                wanted.append(row);
        }
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    return wanted;
}

PetCard *PetList::makeCard(int row)
{
    auto *card = new PetCard(m_rows[size_t(row)].pet, this);
    connect(card, &PetCard::detailsRequested, this,
            [this, card](const QString &petId) { Q_EMIT detailsRequested(petId, card->isDraft()); });
    connect(card, &PetCard::inboxRequested, this, &PetList::inboxRequested);
    decorate(card);
    return card;
}

void PetList::bind(PetCard *card, int row)
{
    card->setPet(m_rows[size_t(row)].pet);
    decorate(card);
}

void PetList::decorate(PetCard *card)
{
    card->setReminderDotVisible(m_reminderPets.contains(card->petId()));
    card->setReminderDotOpacity(m_dotOpacity);
    card->setUnreadCount(m_unreadOf ? m_unreadOf(card->petId()) : 0);
}

void PetList::retire(PetCard *card)
{
    // Out of the widget tree at once (no longer a child, a Tab stop or an accessible item);
    // deleted once whatever event is being handled is over.
    card->hide();
    card->setParent(nullptr);
    card->deleteLater();
}

void PetList::placeCards()
{
    if (m_placing)
        return;
    m_placing = true;
    const int width = cardWidth();
    if (width != m_measuredWidth) {
        m_measuredWidth = width;
        forgetHeights();
    }
    // Measuring the cards in view may move the rows below them, and with them what is in view:
    // a few rounds settle it (the first finds the plainest height, the next use it).
    for (int round = 0; round < 4; ++round) {
        if (m_topsDirty)
            computeTops();
        const QList<int> wanted = rowsWanted();
        for (auto it = m_cards.begin(); it != m_cards.end();) {
            if (!wanted.contains(it.key())) {
                m_spare.append(it.value());
                it = m_cards.erase(it);
            } else {
                ++it;
            }
        }
        for (int row : wanted) {
            if (m_cards.contains(row))
                continue;
            PetCard *card = nullptr;
            if (m_spare.isEmpty()) {
                card = makeCard(row);
            } else {
                card = m_spare.takeLast();
                bind(card, row);
            }
            m_cards.insert(row, card);
        }
        bool moved = false;
        int plainest = 0;
        for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
            PetCard *card = it.value();
            card->ensurePolished();   // the stylesheet's fonts decide the height
            const int height = card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
            Row &row = m_rows[size_t(it.key())];
            if (row.height != height) {
                row.height = height;
                moved = true;
            }
            plainest = plainest ? std::min(plainest, height) : height;
        }
        if (plainest && (m_estimate == 0 || plainest < m_estimate)) {
            m_estimate = plainest;
            moved = true;
        }
        if (!moved)
            break;
        m_topsDirty = true;
    }
    if (m_topsDirty)
        computeTops();
    for (PetCard *card : std::as_const(m_spare))
        retire(card);
    m_spare.clear();

    const int left = contentsMargins().left();
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it) {
        PetCard *card = it.value();
        card->setGeometry(left, m_tops[size_t(it.key())], width, m_rows[size_t(it.key())].height);
        if (card->isHidden())
            card->show();
    }
    if (minimumHeight() != m_total) {
        setMinimumHeight(m_total);
        updateGeometry();
    }
    chainTabOrder();
    m_placing = false;
    Q_EMIT cardsPlaced();
}

void PetList::chainTabOrder()
{
    const QList<PetCard *> cards = m_cards.values();
    if (cards == m_chained)
        return;
    m_chained = cards;
    // Children in list order too: a screen reader walks them in that order.
    for (PetCard *card : cards)
        card->raise();
    QWidget *previous = m_tabBefore;
    if (previous && previous->window() != window())
        previous = nullptr;
    for (PetCard *card : cards) {
        const QList<QWidget *> stops = card->tabStops();
        for (QWidget *stop : stops) {
            if (previous)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
    if (previous && m_tabAfter && m_tabAfter->window() == window())
        QWidget::setTabOrder(previous, m_tabAfter);
}
