"""Exceptions listed by line, not by file: a file with one allowed site may
still hold a bypass on another line."""
import _common


def reclassify(findings, allowed):
    """Turns a bypass into an allowed site when its file is listed with text its line holds."""
    out = []
    for finding in findings:
        if finding.kind == _common.BYPASS:
            path = finding.where.rsplit(":", 1)[0]
            for rel, text, reason in allowed:
                if path == rel and text in finding.text:
                    finding = _common.Finding(_common.ALLOWED, finding.where, f"{finding.text}  -- {reason}")
                    break
        out.append(finding)
    return out
