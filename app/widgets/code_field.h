#pragma once

#include <QLineEdit>

// A one-time-code field ("codeField"): digits only, at most `digits` of them, centred, in large
// widely spaced characters, with one dash per digit as its hint.
class CodeField : public QLineEdit
{
    Q_OBJECT
public:
    explicit CodeField(int digits, QWidget *parent = nullptr);
};
