// The toolkit's logging category (internal to the library).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcToolkit)
