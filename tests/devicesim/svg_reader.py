#!/usr/bin/env python3
"""Reads devicesim's picture as a renderer would: a strict XML parse, then one
line per thing drawn, for the test to compare with what was plotted.

    series CLASS POINTS   (one per polyline; a series may have several)
    mark CLASS            (drop and fill lines, gap circles)
    text TEXT
Exit status 1 with the parser's message when the file is not well-formed.
"""
import sys
import xml.etree.ElementTree as ET

NS = '{http://www.w3.org/2000/svg}'

try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as e:
    print('parse error: %s' % e)
    sys.exit(1)
if root.tag != NS + 'svg':
    print('root element is %s, not svg' % root.tag)
    sys.exit(1)
for el in root.iter():
    tag = el.tag[len(NS):] if el.tag.startswith(NS) else el.tag
    cls = el.get('class')
    if tag == 'polyline':
        points = el.get('points', '').split()
        for p in points:
            x, y = (float(v) for v in p.split(','))
        print('series %s %d' % (cls, len(points)))
    elif tag in ('line', 'circle') and cls:
        print('mark %s' % cls)
    elif tag == 'text':
        print('text %s' % ''.join(el.itertext()))
