/*
 * Copies the properties of a QScreen into plain values, for one screen or for the whole list. The
 * result is a snapshot: a later change of resolution, scale or rotation does not reach it, so a
 * caller that needs current values must take the facts again.
 */
#include "ScreenFacts.h"

#include <QGuiApplication>
#include <QScreen>

// The screen must not be null. Every default of the struct is overwritten here, so a new field
// needs its line too.
ScreenFacts ScreenFacts::of(const QScreen* screen)
{
    ScreenFacts facts;
    facts.physicalSize = screen->physicalSize();
    facts.size = screen->size();
    facts.availableGeometry = screen->availableGeometry();
    facts.geometry = screen->geometry();
    facts.availableSize = screen->availableSize();
    facts.devicePixelRatio = screen->devicePixelRatio();
    facts.logicalDotsPerInch = screen->logicalDotsPerInch();
    facts.logicalDotsPerInchX = screen->logicalDotsPerInchX();
    facts.logicalDotsPerInchY = screen->logicalDotsPerInchY();
    facts.physicalDotsPerInch = screen->physicalDotsPerInch();
    facts.physicalDotsPerInchX = screen->physicalDotsPerInchX();
    facts.physicalDotsPerInchY = screen->physicalDotsPerInchY();
    facts.depth = screen->depth();
    facts.primaryOrientation = screen->primaryOrientation();
    facts.orientation = screen->orientation();
    facts.nativeOrientation = screen->nativeOrientation();
    return facts;
}

QList<ScreenFacts> ScreenFacts::all()
{
    QList<ScreenFacts> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens << of(screen);
    return screens;
}
