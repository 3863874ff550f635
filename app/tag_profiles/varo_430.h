/*
 * Passes the silver model's title, name and two picture paths to TagProfilePage, which builds the
 * page; this class adds only the object name.
 */
#pragma once

#include "tag_profiles/tag_profile_page.h"

// The silver tag model's page ("/varo430").
class Varo430 : public TagProfilePage
{
    Q_OBJECT
public:
    explicit Varo430(QWidget *parent = nullptr)
        : TagProfilePage({QStringLiteral("Varo 430"), QStringLiteral("Varo 430"),
                          QStringLiteral("assets/images/kivo_tag_front.png"),
                          QStringLiteral("assets/images/kivo_tag_back.png")},
                         parent)
    {
        setObjectName(QStringLiteral("varo430"));
    }
};
