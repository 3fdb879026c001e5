// The party drawing benchmark's peer: the least Qt does to put a picture's
// pixels into a window's backing image, a QPainter drawImage at (0, 0) of
// an image already in the backing image's format (its best setting: no
// conversion, no scaling, composition mode Source).
#pragma once
#include <QImage>

void qpainter_blit(QImage* backing, const QImage& picture, int top);
