// Loopback SMTP server for the mail tests: by default no TLS, AUTH PLAIN,
// LOGIN and CRAM-MD5 (login optional), every message parsed by mailparser.
//
// Usage: node server.js USER PASSWORD [OPTIONS]
// OPTIONS is a JSON object:
//   tls: "none" (the default: no STARTTLS), "starttls" (offered, and no login
//        before it) or "implicit" (TLS from the first byte); key, cert: PEM files
//   authMethods: the mechanisms offered (default PLAIN, LOGIN, CRAM-MD5)
//   size: the message size limit announced with SIZE in the EHLO reply
//   holdData: true: every message's data is held from its first bytes (the
//        client's sending blocks) until a line "resume" comes on stdin; emits
//        {"event":"data"} when a message's data begins
//   socketTimeout: milliseconds a connection may stay silent before the server
//        says 421 and closes it (default: smtp-server's own)
//   inject: true: instead of the full server, a small scripted one that offers
//        STARTTLS and AUTH PLAIN and sends extra reply lines in plain text right
//        after its 220 to STARTTLS (before the handshake)
// Prints one JSON object per line on stdout: first {"event":"listening","port":N},
// then {"event":"connect"} for every connection accepted,
// {"event":"command","command":NAME,"secure":BOOL} for every command,
// {"event":"auth",...} for every login attempt and {"event":"message",...} for
// every message received, {"event":"incomplete"} for every message whose
// connection closed before its end. Recipients whose address contains "refused" are
// refused with 550; those whose address contains "later" with 450 the first
// time they are asked for, and taken after that. Exits when stdin closes. SMTP_HOST and SMTP_PORT choose
// the full server's address (default 127.0.0.1, a free port).
'use strict';

const fs = require('fs');
const net = require('net');
const tls = require('tls');
const { SMTPServer } = require('smtp-server');
const { simpleParser } = require('mailparser');

const [user, password, optionText] = process.argv.slice(2);
const options = optionText ? JSON.parse(optionText) : {};
const mode = options.tls || 'none';

function emit(obj) {
    process.stdout.write(JSON.stringify(obj) + '\n');
}

const secureSessions = new Map();
const heldStreams = [];
const askedBefore = new Set();

if (options.inject) {
    runInjectingServer();
} else {
    runServer();
}

function runServer() {
const tlsOptions = mode === 'none' ? {} : { key: fs.readFileSync(options.key), cert: fs.readFileSync(options.cert) };
const server = new SMTPServer({
    ...tlsOptions,
    secure: mode === 'implicit',
    ...(options.size ? { size: options.size } : {}),
    ...(options.socketTimeout ? { socketTimeout: options.socketTimeout } : {}),
    authMethods: options.authMethods || ['PLAIN', 'LOGIN', 'CRAM-MD5'],
    disabledCommands: mode === 'none' ? ['STARTTLS'] : [],
    allowInsecureAuth: mode === 'none',
    authOptional: true,
    onConnect(session, callback) {
        emit({ event: 'connect' });
        secureSessions.set(session.id, !!session.secure);
        callback();
    },
    onSecure(socket, session, callback) {
        secureSessions.set(session.id, true);
        callback();
    },
    onClose(session) {
        emit({ event: 'close', secure: !!secureSessions.get(session.id) });
    },
    logger: {
        trace() {},
        info() {},
        warn() {},
        error() {},
        fatal() {},
        debug(entry) {
            if (entry && entry.tnx === 'command') {
                emit({ event: 'command', command: entry.command, secure: !!secureSessions.get(entry.cid) });
            }
        },
    },
    onAuth(auth, session, callback) {
        const ok = auth.method === 'CRAM-MD5'
            ? auth.username === user && auth.validatePassword(password)
            : auth.username === user && auth.password === password;
        emit({ event: 'auth', method: auth.method, ok, secure: !!session.secure });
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
        if (address.address.includes('later') && !askedBefore.has(address.address)) {
            askedBefore.add(address.address);
            const err = new Error('Mailbox busy, try again later');
            err.responseCode = 450;
            return callback(err);
        }
        callback();
    },
    onData(stream, session, callback) {
        stream.on('error', (e) => emit({ event: 'incomplete', message: String(e) }));
        if (options.holdData) {
            stream.pause();
            heldStreams.push(stream);
            emit({ event: 'data' });
        }
        const chunks = [];
        stream.on('data', (c) => chunks.push(c));
        stream.on('end', async () => {
            const raw = Buffer.concat(chunks);
            try {
                const parsed = await simpleParser(raw);
                emit({
                    event: 'message',
                    secure: !!session.secure,
                    authMethod: session.user ? session.user.method : null,
                    user: session.user ? session.user.name : null,
                    mailFrom: session.envelope.mailFrom ? session.envelope.mailFrom.address : null,
                    mailFromArgs: session.envelope.mailFrom ? session.envelope.mailFrom.args || {} : {},
                    size: raw.length,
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
server.listen(Number(process.env.SMTP_PORT || 0), process.env.SMTP_HOST || '127.0.0.1', () =>
    emit({ event: 'listening', port: server.server.address().port }));
}

// Offers STARTTLS; its 220 comes with reply lines a man in the middle could
// have added. A client that kept them would take them for the answer to its
// EHLO after the handshake (and see only AUTH LOGIN there).
function runInjectingServer() {
    const key = fs.readFileSync(options.key);
    const cert = fs.readFileSync(options.cert);
    const server = net.createServer((plain) => {
        let secure = false;
        let socket = plain;
        let pending = '';
        const onData = (chunk) => {
            pending += chunk.toString('latin1');
            let end;
            while ((end = pending.indexOf('\r\n')) >= 0) {
                const line = pending.slice(0, end);
                pending = pending.slice(end + 2);
                const name = line.split(' ')[0].toUpperCase();
                emit({ event: 'command', command: name, secure });
                if (name === 'EHLO') {
                    socket.write(secure ? '250-inject.test\r\n250 AUTH PLAIN\r\n'
                                        : '250-inject.test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n');
                } else if (name === 'STARTTLS' && !secure) {
                    plain.removeListener('data', onData);
                    plain.write('220 go ahead\r\n250-injected.test\r\n250 AUTH LOGIN\r\n');
                    socket = new tls.TLSSocket(plain, { isServer: true, key, cert });
                    secure = true;
                    pending = '';
                    socket.on('data', onData);
                    socket.on('error', () => {});
                    return;
                } else if (name === 'AUTH') {
                    const parts = line.split(' ');
                    const decoded = Buffer.from(parts[2] || '', 'base64').toString('latin1');
                    const ok = parts[1] === 'PLAIN' && decoded === '\0' + user + '\0' + password;
                    emit({ event: 'auth', method: parts[1], ok, secure });
                    socket.write(ok ? '235 ok\r\n' : '535 no\r\n');
                } else if (name === 'QUIT') {
                    socket.end('221 bye\r\n');
                } else {
                    socket.write('502 not here\r\n');
                }
            }
        };
        plain.on('data', onData);
        plain.on('error', () => {});
        plain.on('close', () => emit({ event: 'close', secure }));
        plain.write('220 inject.test ready\r\n');
    });
    server.listen(0, '127.0.0.1', () => emit({ event: 'listening', port: server.address().port }));
}
process.stdin.on('data', (chunk) => {
    if (chunk.toString().includes('resume')) {
        heldStreams.splice(0).forEach((stream) => stream.resume());
    }
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
