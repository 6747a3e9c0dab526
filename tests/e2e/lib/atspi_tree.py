#!/usr/bin/python3
"""Prints, as JSON, what a screen reader finds of one application over AT-SPI: its windows and,
inside each, the nodes that have a name or are live regions, with their role, name, states and
live setting. Usage: atspi_tree.py APPLICATION-NAME [MAX-DEPTH]"""
import json
import sys

import pyatspi


def attributes(node):
    try:
        return dict(a.split(':', 1) for a in node.getAttributes() if ':' in a)
    except Exception:
        return {}


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ''


def walk(node, depth, limit, out):
    if depth > limit:
        return
    try:
        role = node.getRoleName()
        name = node.name or ''
        states = node.getState()
    except Exception:
        return
    attrs = attributes(node)
    live = attrs.get('live')
    entry = {'role': role, 'name': name, 'depth': depth}
    if live:
        entry['live'] = live
        entry['text'] = ' '.join(t for t in (text_of(c) for c in node) if t)[:400]
    if attrs.get('id'):
        entry['id'] = attrs['id']
    entry['showing'] = states.contains(pyatspi.STATE_SHOWING)
    if name or live or attrs.get('id'):
        out.append(entry)
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, limit, out)


def main():
    wanted = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    desktop = pyatspi.Registry.getDesktop(0)
    windows = []
    for app in desktop:
        if app is None or app.name != wanted:
            continue
        for window in app:
            if window is None:
                continue
            nodes = []
            walk(window, 0, limit, nodes)
            windows.append({'role': window.getRoleName(), 'name': window.name, 'nodes': nodes})
    json.dump({'apps': [a.name for a in desktop if a is not None], 'windows': windows}, sys.stdout)


main()
