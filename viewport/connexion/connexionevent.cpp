/*
 * Builds the two kinds of 3D-mouse event, scaling raw counts to floats for motion.
 */
#include "viewport/connexion/connexionevent.h"

// Converting to float before dividing keeps the fraction: 175 counts become 0.5 and 350 become 1.
ConnexionEvent::ConnexionEvent(int tx_, int ty_, int tz_, int rx_, int ry_, int rz_,
                               bool translation, bool rotation)
    : QEvent(Motion),
      tx(float(tx_) / kCountsPerUnit),
      ty(float(ty_) / kCountsPerUnit),
      tz(float(tz_) / kCountsPerUnit),
      rx(float(rx_) / kCountsPerUnit),
      ry(float(ry_) / kCountsPerUnit),
      rz(float(rz_) / kCountsPerUnit),
      hasTranslation(translation),
      hasRotation(rotation) {}

ConnexionEvent* ConnexionEvent::makeButton(int code) {
    auto* event = new ConnexionEvent(0, 0, 0, 0, 0, 0, false, false);
    // The constructor sets the motion type, so it is overwritten here; the caller owns the
    // returned event.
    event->t = Button;
    event->buttonCode = code;
    return event;
}
