/*
 * Builds the signed small bodies and converts between a fuzz input and its image file:
 * GenuineInput drops the body from a real container, and FileOfInput puts the picked body back
 * after the four length bytes.
 */
#include "tests/fuzz/small_bodies.h"

bool SignSmallBodies(const char* keyPath, std::vector<SmallBody>* bodies, std::string* error)
{
    std::string key;
    if (!fwsign::ReadText(keyPath, &key)) {
        *error = std::string("cannot read ") + keyPath;
        return false;
    }
    bodies->clear();
    for (size_t length : kSmallBodyLengths) {
        SmallBody b;
        b.body.resize(length);
        for (size_t i = 0; i < length; i++)
            b.body[i] = (uint8_t)(i * 37 + length);
        if (!fwsign::SignBody(b.body, key, &b.signature, error))
            return false;
        bodies->push_back(b);
    }
    return true;
}

fwsign::Bytes GenuineInput(size_t index, const SmallBody& body)
{
    fwsign::Bytes container = fwsign::WrapContainer(body.body, body.signature);
    // Byte 0 holds the index, which PickedBody maps back.
    fwsign::Bytes input{(uint8_t)index};
    input.insert(input.end(), container.begin(), container.begin() + 4);
    // Skips the body but keeps both length fields and the signature.
    input.insert(input.end(), container.begin() + 4 + body.body.size(), container.end());
    return input;
}

size_t PickedBody(const uint8_t* data, size_t size)
{
    return size == 0 ? 0 : data[0] % kSmallBodyCount;
}

void FileOfInput(const uint8_t* data, size_t size, const SmallBody& body, fwsign::Bytes* file)
{
    file->clear();
    if (size <= 1)
        return;
    // Below 5 bytes only part of the length field comes through, with no body.
    size_t field = size < kSignatureLengthAt ? size : kSignatureLengthAt;
    file->insert(file->end(), data + 1, data + field);
    if (size < kSignatureLengthAt)
        return;
    file->insert(file->end(), body.body.begin(), body.body.end());
    file->insert(file->end(), data + kSignatureLengthAt, data + size);
}
