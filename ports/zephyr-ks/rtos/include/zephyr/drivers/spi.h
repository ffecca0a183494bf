// SPI controller driver API: a transceive clocks out the transmit buffers
// and stores what arrives into the receive buffers, word by word, with the
// configuration record's frequency and mode. Chip selects are the caller's
// GPIO lines (no spi_cs_control is used on this board).
// On the simulated board the controller is ports/zephyr-ks/sim/spi_sim.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#define SPI_OP_MODE_MASTER (0u)
#define SPI_MODE_CPOL (1u << 1)
#define SPI_MODE_CPHA (1u << 2)
#define SPI_MODE_LOOP (1u << 3)
#define SPI_TRANSFER_MSB (0u)
#define SPI_TRANSFER_LSB (1u << 4)
#define SPI_WORD_SIZE_SHIFT (5u)
#define SPI_WORD_SET(size) ((uint16_t)((size) << SPI_WORD_SIZE_SHIFT))
#define SPI_WORD_SIZE_GET(operation) (((operation) >> SPI_WORD_SIZE_SHIFT) & 0x3Fu)
#define SPI_MODE_GET(operation) ((operation)&0x7u)

struct spi_cs_control;

struct spi_config {
    uint32_t frequency;   // Hz
    uint16_t operation;   // word size, polarity, phase, bit order
    uint16_t slave;
    const struct spi_cs_control *cs;
};

struct spi_buf {
    void *buf;   // null: send the idle value (0x00) or discard what arrives
    size_t len;
};

struct spi_buf_set {
    const struct spi_buf *buffers;
    size_t count;
};

// Synchronous transfer. Transmit and receive sets may differ in length: the
// transfer lasts as long as the longer one. 0, -EINVAL for a configuration
// the controller cannot do (word sizes other than 8, LSB first, zero
// frequency), -ENODEV for a device that is not an SPI controller.
int spi_transceive(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                   const struct spi_buf_set *rx_bufs);
// Asynchronous transfer: returns 0 once the transfer is started (or a
// negative errno when it is refused); raises `sig` with the transfer's
// result when it has ended. The buffers must stay valid until then.
int spi_transceive_signal(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                          const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig);
// Releases the bus for another configuration; 0.
int spi_release(const struct device *dev, const struct spi_config *config);

static inline int spi_write(const struct device *dev, const struct spi_config *config,
                            const struct spi_buf_set *tx_bufs) {
    return spi_transceive(dev, config, tx_bufs, nullptr);
}

static inline int spi_read(const struct device *dev, const struct spi_config *config,
                           const struct spi_buf_set *rx_bufs) {
    return spi_transceive(dev, config, nullptr, rx_bufs);
}
