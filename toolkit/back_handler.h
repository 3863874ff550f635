#pragma once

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

} // namespace toolkit
