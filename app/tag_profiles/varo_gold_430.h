/*
 * Passes the gold model's title, name and two picture paths to TagProfilePage, which does all the
 * layout and translation; only the object name is added.
 */
#pragma once

#include "tag_profiles/tag_profile_page.h"

// The gold tag model's page ("/varo_gold_430").
class VaroGold430 : public TagProfilePage
{
    Q_OBJECT
public:
    explicit VaroGold430(QWidget *parent = nullptr)
        : TagProfilePage({QStringLiteral("Varo Gold 430"), QStringLiteral("Varo Gold 430"),
                          QStringLiteral("assets/images/face-gold.png"),
                          QStringLiteral("assets/images/back-gold.png")},
                         parent)
    {
        setObjectName(QStringLiteral("varoGold430"));
    }
};
