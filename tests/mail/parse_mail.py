#!/usr/bin/env python3
"""Parses one message (raw bytes on stdin) with Python's standard email
package, policy default, and prints what a reader sees as JSON: every defect
found in any part or header, the addresses, the subject, the plain text, the
attachments and the Message-ID."""
import base64
import email
import email.policy
import json
import sys

msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)

defects = []
for part in msg.walk():
    defects += [repr(d) for d in part.defects]
    for name, value in part.items():
        defects += [name + ': ' + repr(d) for d in getattr(value, 'defects', ())]


def addresses(name):
    header = msg[name]
    if header is None:
        return []
    defects.extend(name + ': ' + repr(d) for d in header.defects)
    return [[a.display_name, a.addr_spec] for a in header.addresses]


body = msg.get_body(preferencelist=('plain',))
attachments = []
for part in msg.iter_attachments():
    attachments.append({
        'filename': part.get_filename(),
        'contentType': part.get_content_type(),
        'content': base64.b64encode(part.get_payload(decode=True)).decode('ascii'),
    })

json.dump({
    'defects': defects,
    'subject': str(msg['subject'] or ''),
    'from': addresses('from'),
    'to': addresses('to'),
    'cc': addresses('cc'),
    'messageId': str(msg['message-id'] or ''),
    'text': body.get_content() if body is not None else None,
    'attachments': attachments,
}, sys.stdout, ensure_ascii=False)
