// Loopback SMTP server for the mail tests: no TLS, AUTH PLAIN, LOGIN and
// CRAM-MD5 (login optional), every message parsed by mailparser.
//
// Usage: node server.js USER PASSWORD
// Prints one JSON object per line on stdout: first {"event":"listening","port":N},
// then {"event":"message",...} for every message received. Recipients whose
// address contains "refused" are refused with 550. Exits when stdin closes.
'use strict';

const { SMTPServer } = require('smtp-server');
const { simpleParser } = require('mailparser');

const [user, password] = process.argv.slice(2);

function emit(obj) {
    process.stdout.write(JSON.stringify(obj) + '\n');
}

const server = new SMTPServer({
    authMethods: ['PLAIN', 'LOGIN', 'CRAM-MD5'],
    disabledCommands: ['STARTTLS'],
    allowInsecureAuth: true,
    authOptional: true,
    logger: false,
    onAuth(auth, session, callback) {
        const ok = auth.method === 'CRAM-MD5'
            ? auth.username === user && auth.validatePassword(password)
            : auth.username === user && auth.password === password;
        if (!ok) {
            return callback(new Error('Invalid username or password'));
        }
        callback(null, { user: { name: auth.username, method: auth.method } });
    },
    onRcptTo(address, session, callback) {
        if (address.address.includes('refused')) {
            const err = new Error('Mailbox refused');
            err.responseCode = 550;
            return callback(err);
        }
        callback();
    },
    onData(stream, session, callback) {
        const chunks = [];
        stream.on('data', (c) => chunks.push(c));
        stream.on('end', async () => {
            const raw = Buffer.concat(chunks);
            try {
                const parsed = await simpleParser(raw);
                emit({
                    event: 'message',
                    authMethod: session.user ? session.user.method : null,
                    user: session.user ? session.user.name : null,
                    mailFrom: session.envelope.mailFrom ? session.envelope.mailFrom.address : null,
                    rcptTo: session.envelope.rcptTo.map((r) => r.address),
                    raw: raw.toString('base64'),
                    text: parsed.text || '',
                    subject: parsed.subject || '',
                    messageId: parsed.messageId || '',
                    from: parsed.from ? parsed.from.value : [],
                    to: parsed.to ? [].concat(parsed.to).flatMap((t) => t.value) : [],
                    cc: parsed.cc ? [].concat(parsed.cc).flatMap((t) => t.value) : [],
                    attachments: (parsed.attachments || []).map((a) => ({
                        filename: a.filename || null,
                        contentType: a.contentType,
                        content: a.content.toString('base64'),
                    })),
                });
            } catch (e) {
                emit({ event: 'error', message: String(e) });
            }
            callback(null, 'Queued');
        });
    },
});

server.on('error', (e) => emit({ event: 'error', message: String(e) }));
server.listen(0, '127.0.0.1', () => emit({ event: 'listening', port: server.server.address().port }));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
