// Renders the program's logo at 16, 32 and 256 pixels and writes them as the
// window icon table: for each image its width, its height, then its pixels
// row by row as 32-bit ARGB values, one `long` item each, as X11 expects for
// format-32 property data. Usage: icon_table <logo.svg> <output.cpp>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: icon_table <logo.svg> <output.cpp>\n");
        return 2;
    }
    QSvgRenderer logo(QString::fromLocal8Bit(argv[1]));
    if (!logo.isValid()) {
        std::fprintf(stderr, "icon_table: cannot read %s\n", argv[1]);
        return 1;
    }
    QString text;
    QTextStream out(&text);
    out << "// Generated from the program's logo at build time; do not edit.\n"
        << "#include \"AmbrelIcon.h\"\n\n"
        << "const long ambrel_icon[AMBREL_ICON_ITEMS] = {\n";
    int items = 0;
    for (const int size : { 16, 32, 256 }) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        logo.render(&painter);
        painter.end();
        out << size << ", " << size << ",\n";
        items += 2;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                out << "0x" << QString::number(image.pixel(x, y), 16) << ", ";
            out << "\n";
            items += size;
        }
    }
    out << "};\n";
    out.flush();
    if (items != 66822) {
        std::fprintf(stderr, "icon_table: %d items instead of 66822\n", items);
        return 1;
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.flush()) {
        std::fprintf(stderr, "icon_table: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
