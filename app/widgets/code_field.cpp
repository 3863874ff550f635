/*
 * Sets up a line edit for typing a short numeric code.
 */
#include "widgets/code_field.h"

#include <QRegularExpressionValidator>

CodeField::CodeField(int digits, QWidget *parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("codeField"));
    // With 6 digits the pattern is [0-9]{0,6}, so an empty or half-typed code also passes the
    // validator; completeness has to be checked by length.
    setMaxLength(digits);
    // ASCII digits only: the service compares the code as typed.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(digits)), this));
    setInputMethodHints(Qt::ImhDigitsOnly);
    setAlignment(Qt::AlignCenter);
    setLayoutDirection(Qt::LeftToRight);
    setPlaceholderText(QString(digits, u'-'));
    QFont big = font();
    big.setPixelSize(26);
    big.setWeight(QFont::DemiBold);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    setFont(big);
}
