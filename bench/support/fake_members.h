#pragma once

// A community's member list of any size for the benches: one owner, then
// admins, moderators and (mostly) members in a fixed random order, with
// display names that sort in no particular order and a third online.

#include "domain/community.h"

#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>

namespace velmora::bench {

inline QList<Member> fakeMembers(int n)
{
    static const char *roles[] = {"admin", "moderator", "member", "member", "member"};
    QRandomGenerator random(7);
    QList<Member> list;
    for (int i = 0; i < n; ++i)
        list.append(Member::fromJson(
            QJsonObject{{"user_id", QStringLiteral("u%1").arg(i)},
                        {"username", QStringLiteral("user%1").arg(i)},
                        {"display_name", QStringLiteral("Person %1").arg(random.bounded(100000))},
                        {"role", i == 0 ? "owner" : roles[random.bounded(5)]},
                        {"online", random.bounded(3) == 0}}));
    return list;
}

} // namespace velmora::bench
