#pragma once

#include "app_context.h"

#include <QCoro/QCoroTask>

class QWidget;

// Going back from a screen that works on a session an e-mail link opened (the password screens).
// That session ends on this device first: the login screen never stands over a live session, and
// the next start does not open the account without its password. Then the page below `screen`
// shows, or "/Login" when `screen` stood alone. Nothing moves when the user has already left
// `screen` meanwhile.
QCoro::Task<> signOutAndGoBack(QWidget *screen, AppContext context);
