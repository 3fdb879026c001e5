/*
 * Copies the picture into backing at row top, replacing pixels without blending.
 */
#include "bench/peers/qpainter_blit.h"

#include <QPainter>

void qpainter_blit(QImage* backing, const QImage& picture, int top)
{
    QPainter p(backing);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, top), picture);
}
