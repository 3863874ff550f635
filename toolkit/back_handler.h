#pragma once

#include <QCoro/QCoroTask>

namespace toolkit {

// A page that decides itself what going back from it means (signing out first, landing on another
// route when there is nothing below it, ...). The navigator's back() asks such a page instead of
// popping it, and counts it as a page one can always go back from.
class BackHandler
{
public:
    virtual ~BackHandler() = default;
    virtual void goBack() = 0;
};

// A page that may hold input not yet saved. Before it is left in a way its own back handling does
// not see (the window closing, the history cleared for a sign-out), it is asked: mayLeave() asks
// the user as the page sees fit (save, give up, stay) and answers whether leaving may go on.
class LeaveGuard
{
public:
    virtual ~LeaveGuard() = default;
    virtual bool hasUnsavedChanges() const = 0;
    virtual QCoro::Task<bool> mayLeave() = 0;
};

} // namespace toolkit
