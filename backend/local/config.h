#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Settings of one local backend process (command line, environment, defaults).
struct BackendConfig
{
    quint16 port = 54321;
    QString portFile;
    QString dataDir;
    QString dbConninfo;        // empty: run the private cluster in <data>/pg
    QByteArray jwtSecret = "super-secret-jwt-token-with-at-least-32-characters-long";
    int jwtExpiry = 3600;      // seconds
    int otpLength = 8;
    int otpExpiry = 3600;      // seconds a mailed code or link stays valid
    int flowStateExpiry = 300; // seconds a PKCE flow may wait for its exchange
    int mailMinInterval = 0;   // seconds between two mails to one address; 0 = no limit
    QString siteUrl = QStringLiteral("kivo://login");   // as in backend/supabase/config.toml
    QStringList allowedRedirects{QStringLiteral("kivo://*")};
    QString migrationsDir;
    QString demoDir;
    bool seedDemo = true;
    QString demoEmail = QStringLiteral("demo@kivo.app");
    QString demoPassword = QStringLiteral("kivo-demo-2024");
    // Durable commits wait for the disk, and PostgreSQL flushes the log once for all commits
    // waiting together: with 8 connections (4 per caller) writes stood in line behind each flush.
    int poolSize = 20;
    int poolTimeoutMs = 10000;          // longest wait for a pooled connection (then 504)
    int statementTimeoutMs = 8000;      // signed-in users and the service role, as hosted
    int anonStatementTimeoutMs = 3000;  // the anonymous role, as hosted
    int refreshReuseInterval = 10;      // seconds a replaced refresh token is still accepted
    int realtimePollMs = 2000;          // changes are also looked for this often (NOTIFY is first)
    qint64 maxAnswerBytes = 32 * 1024 * 1024; // largest answer of one read (then 500, code 54000)
    qint64 maxImagePixels = 50'000'000; // largest image (width x height) a bucket of images takes

    // Abuse limits (README, "What one caller may cost"): sign-in failures per account and per
    // client address with a growing wait, public look-ups and finder messages per address, tag
    // claims per user and per address.
    int signInFreeFailuresPerAccount = 5;
    int signInFreeFailuresPerAddress = 20;
    int signInFirstWaitSeconds = 15;
    int signInMaxWaitSeconds = 300;
    int lookupsPerMinute = 30;
    int claimsPerHourPerUser = 10;
    int claimsPerHourPerAddress = 30;
    int messagesPerMinute = 3;
    int messagesPerHour = 20;
    QStringList limitExempt; // client addresses no abuse limit applies to (a test suite's own)

    quint16 mailboxPort = 54324; // the mailbox's own origin (0 = any free port)
    QString baseUrl;           // http://127.0.0.1:<port>, known once listening
    QString mailboxUrl;        // http://127.0.0.1:<mailbox port>, likewise
};
